// std::visit over a variant with one lambda per alternative:
// std::visit(Overloaded { [](A const&) { ... }, [](B const&) { ... } }, value).
#pragma once

namespace quillmont::platform {

template<typename... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// clang before 17 deduces no template arguments for an aggregate without this guide.
template<typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace quillmont::platform
