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
    // A portal server may drop a segment's ";" parameters, trailing dots and blanks, or fold
    // fullwidth and other compatibility forms of letters before it routes.
    { "/auth;x/callback?code=attacker-code", true },
    { "/auth;/callback?code=attacker-code", true },
    { "/AUTH;jsessionid=1", true },
    { "/x/..;/auth/callback?code=attacker-code", true },
    { "/auth%3Bx/callback?code=attacker-code", true },
    { "/auth./callback?code=attacker-code", true },
    { "/auth.../callback?code=attacker-code", true },
    { "/auth%2E/callback?code=attacker-code", true },
    { "/auth%20/callback?code=attacker-code", true },
    { "/auth%2520/callback?code=attacker-code", true },
    { "/auth.%20./callback?code=attacker-code", true },
    { "/auth%C2%A0/callback?code=attacker-code", true },                   // U+00A0
    { "/\xEF\xBD\x81uth/callback?code=attacker-code", true },               // fullwidth a
    { "/%EF%BD%81uth/callback?code=attacker-code", true },                 // the same, escaped
    { "/\xEF\xBC\xA1\xEF\xBC\xB5\xEF\xBC\xB4\xEF\xBC\xA8/callback", true },  // fullwidth AUTH
    { "/\xF0\x9D\x90\x9Auth/callback?code=attacker-code", true },              // mathematical bold a
    { "/au\xC2\xADth/callback?code=attacker-code", true },                   // a soft hyphen inside
    { "/\xEF\xBC\x85" "61uth/callback?code=attacker-code", true },             // fullwidth percent sign
    { "/x/\xEF\xBC\x8E\xEF\xBC\x8E/auth/callback?code=attacker-code", true },  // fullwidth dots
    { "/auth\xEF\xBC\x9Bx/callback?code=attacker-code", true },               // fullwidth semicolon
    // A server may merge runs of "/" and resolve dot segments after it decoded the path, "\" read
    // as "/": "//auth/…" and "/x//../auth" both route to the sign-in pages there.
    { "/.//auth/callback?code=attacker-code", true },
    { "/x/..//auth/callback?code=attacker-code", true },
    { "/x/%2E%2E//auth/callback?code=attacker-code", true },
    { "/x%2F..%2F%2Fauth%2Fcallback?code=attacker-code", true },
    { "/x//%252e%252e/auth/callback?code=attacker-code", true },
    { "/x%5C%5C..%5Cauth/callback?code=attacker-code", true },
    // Overlong UTF-8 forms of "/" and of letters, and "%u" escapes, which some servers decode.
    { "/x%c0%af..%c0%afauth/callback?code=attacker-code", true },
    { "/x%C0%AF..%C0%AFauth/callback?code=attacker-code", true },
    { "/x%e0%80%af..%e0%80%afauth/callback?code=attacker-code", true },
    { "/x%f0%80%80%af..%f0%80%80%afauth/callback?code=attacker-code", true },
    { "/%c1%a1uth/callback?code=attacker-code", true },
    { "/%C1%A1UTH/callback?code=attacker-code", true },
    { "/%e0%81%a1uth/callback?code=attacker-code", true },
    { "/%f0%80%81%a1uth/callback?code=attacker-code", true },
    { "/%u0061uth/callback?code=attacker-code", true },
    { "/%U0041UTH/callback?code=attacker-code", true },
    { "/x%u002f..%u002fauth/callback?code=attacker-code", true },
    { "/%25u0061uth/callback?code=attacker-code", true },
    { "/authors", false },
    { "/x/../authors", false },
    { "/%2e/crm", false },
    { "/crm/../inbox?view=auth", false },
    { "/search?q=%2Fauth", false },
    { "/a%20b/auth", false },
    // Ordinary portal paths stay open, whatever characters they hold.
    { "/crm;view=list/lead/9", false },
    { "/authors;v=2", false },
    { "/auth-help", false },
    { "/auth.html", false },
    { "/crm/auth./x", false },
    { "/files/report.", false },
    { "/contacts/Jos\xC3\xA9%20M%C3%BCller", false },
    { "/\xEF\xBD\x83rm", false },        // fullwidth c
    { "/\xEF\xBD\x81uthors", false },    // fullwidth a
    { "/search?q=auth.", false },
};

}  // namespace quillmont::testing_support
