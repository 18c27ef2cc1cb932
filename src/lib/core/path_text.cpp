/*
 * Turns native path bytes into UTF-8 text and splits paths as text, without touching the file
 * system. decode_one measures one sequence at a time. lossy_utf8 copies each well-formed sequence
 * and writes one replacement for each ill-formed maximal subpart, then skips exactly that subpart.
 * is_valid_utf8 stops at the first ill-formed sequence. last_component and parent_path trim
 * trailing slashes before they look for the last separator.
 */
#include "path_text.hpp"

namespace sweepwell {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at s[i], or 0 with `bad` set to the length
// of the maximal subpart to replace.
size_t decode_one(std::string_view s, size_t i, size_t& bad) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
    size_t need;
    // lo and hi bound only the first continuation byte: E0 and F0 raise the floor against overlong
    // forms, ED lowers the ceiling against surrogates, and F4 lowers it to stay at or below the
    // highest code point.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c == 0xE0) { need = 2; lo = 0xA0; }
    else if (c >= 0xE1 && c <= 0xEC) need = 2;
    else if (c == 0xED) { need = 2; hi = 0x9F; }
    else if (c >= 0xEE && c <= 0xEF) need = 2;
    else if (c == 0xF0) { need = 3; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) need = 3;
    else if (c == 0xF4) { need = 3; hi = 0x8F; }
    else { bad = 1; return 0; }
    size_t k = 1;
    for (; k <= need; ++k) {
        // A sequence cut off by the end of input ends its subpart here.
        if (i + k >= s.size()) break;
        const unsigned char t = b(i + k);
        const unsigned char l = (k == 1) ? lo : 0x80;
        const unsigned char h = (k == 1) ? hi : 0xBF;
        if (t < l || t > h) break;
    }
    // For "E2 82 AC" both continuation bytes are in range, k reaches 3 and 3 is returned. For "E2
    // 82 41" the loop stops at k=2, so two bytes are replaced and 41 is decoded next.
    if (k > need) return need + 1;
    bad = k;  // the lead byte plus every continuation byte that still fit
    return 0;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        size_t bad = 0;
        const size_t n = decode_one(bytes, i, bad);
        if (n) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out.append(kReplacement);
            i += bad;
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        size_t bad = 0;
        const size_t n = decode_one(bytes, i, bad);
        if (!n) return false;
        i += n;
    }
    return true;
}

std::string_view last_component(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // For "a/b//" the trim leaves "a/b", and "b" is returned.
    if (path.empty() || path == "/") return {};
    const size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "..") return {};
    return name;
}

std::string parent_path(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    std::string_view parent = path.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
    // For "/a" the only slash is at 0, so the parent is "/". For "a" there is no slash and the
    // result is "".
    if (parent.empty()) return "/";
    return std::string(parent);
}

}  // namespace sweepwell
