// Portal paths written so that their text hides what they open, and look-alikes that open no
// sign-in page. Every guard that keeps another program from loading a sign-in page (a deep link,
// a start link, a loopback return's next page) takes the same rows.
#pragma once

namespace quillmont::testing_support {

struct SignInPathForm {
    char const* path;  // as decoded from the link's or the request's query
    bool opens_sign_in;
};

inline constexpr SignInPathForm kSignInPathForms[] = {
    { "/auth", true },
    { "/auth/callback?code=attacker-code", true },
    { "/AUTH/callback?code=attacker-code", true },
    { "/auth?code=attacker-code", true },
    { "/auth#code", true },
    { "/./auth/callback?code=attacker-code", true },
    { "/./auth", true },
    { "/x/../auth/callback?code=attacker-code", true },
    { "/x/y/../../Auth/callback?code=attacker-code", true },
    { "/%2e/auth/callback?code=attacker-code", true },
    { "/%2E/auth/callback?code=attacker-code", true },
    { "/x/%2e%2e/auth/callback?code=attacker-code", true },
    { "/x/.%2E/auth/callback?code=attacker-code", true },
    { "/.\\auth/callback?code=attacker-code", true },
    { "/x\\..\\auth\\callback?code=attacker-code", true },
    { "/%61uth/callback?code=attacker-code", true },
    { "/%41UTH/callback?code=attacker-code", true },
    { "/auth%2Fcallback?code=attacker-code", true },
    { "/x%2F..%2Fauth%2Fcallback?code=attacker-code", true },
    { "/%2561uth/callback?code=attacker-code", true },
    { "/auth/", true },
    { "/authors", false },
    { "/x/../authors", false },
    { "/%2e/crm", false },
    { "/crm/../inbox?view=auth", false },
    { "/search?q=%2Fauth", false },
    { "/a%20b/auth", false },
};

}  // namespace quillmont::testing_support
