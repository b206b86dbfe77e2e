// One value of each state type for the life of the process, fetched by type from any thread.
// A fetch of a type that was never registered is a programming error and ends the process with
// the type's full name.
#pragma once

#include "platform/app/fatal.h"

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

// Outside every namespace: g++ leaves out the namespaces that a function shares with the type it
// names, and the full name is wanted.
template<typename T>
constexpr std::string_view qm_type_name_of()
{
    std::string_view name = __PRETTY_FUNCTION__;
    auto const start = name.find("T = ") + 4;
    auto const end = name.find_first_of(";]", start);
    return name.substr(start, end - start);
}

namespace quillmont::platform {

// The fully qualified name of T as the compiler spells it, e.g. "quillmont::tabs::Tabs".
template<typename T>
constexpr std::string_view type_full_name() { return ::qm_type_name_of<T>(); }

class ManagedState {
public:
    // Registers the one value of T. A second registration of the same type is a broken rule.
    template<typename T, typename... Args>
    T& manage(Args&&... args)
    {
        auto value = std::make_shared<T>(std::forward<Args>(args)...);
        T& ref = *value;
        std::unique_lock lock(m_mutex);
        auto [it, inserted] = m_values.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value)));
        if (!inserted)
            fatal("state registered twice: " + std::string(type_full_name<T>()));
        m_order.emplace_back(type_full_name<T>());
        return ref;
    }

    // The one value of T, made from `args` on first use and registered then (later calls leave
    // their `args` unused); any thread. For a value that no start-up step has to order, such as
    // the desktop stand-ins' records, which exist only once something uses them.
    template<typename T, typename... Args>
    T& ensure(Args&&... args)
    {
        {
            std::shared_lock lock(m_mutex);
            if (auto it = m_values.find(std::type_index(typeid(T))); it != m_values.end())
                return *static_cast<T*>(it->second.get());
        }
        std::unique_lock lock(m_mutex);
        auto it = m_values.find(std::type_index(typeid(T)));
        if (it == m_values.end()) {
            auto value = std::make_shared<T>(std::forward<Args>(args)...);
            it = m_values.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).first;
            m_order.emplace_back(type_full_name<T>());
        }
        return *static_cast<T*>(it->second.get());
    }

    template<typename T>
    T& get() const
    {
        std::shared_lock lock(m_mutex);
        auto it = m_values.find(std::type_index(typeid(T)));
        if (it == m_values.end())
            fatal("state() called before manage() for " + std::string(type_full_name<T>()));
        return *static_cast<T*>(it->second.get());
    }

    // The value with a share in its life, for a thread that may outlive the App.
    template<typename T>
    std::shared_ptr<T> shared() const
    {
        get<T>();  // a missing type is fatal here as well
        std::shared_lock lock(m_mutex);
        return std::static_pointer_cast<T>(m_values.at(std::type_index(typeid(T))));
    }

    // The full names of the registered types, in the order they were registered.
    std::vector<std::string> registered() const
    {
        std::shared_lock lock(m_mutex);
        return m_order;
    }

    template<typename T>
    bool has() const
    {
        std::shared_lock lock(m_mutex);
        return m_values.contains(std::type_index(typeid(T)));
    }

private:
    mutable std::shared_mutex m_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_values;
    std::vector<std::string> m_order;
};

}  // namespace quillmont::platform
