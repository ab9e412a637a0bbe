// Environment and OS information on POSIX: environ, setenv and unsetenv, uname. Values from
// getenv are copied at once, since a later setenv may free them.
#include "runtime/environment.hpp"

#include <cstdlib>
#include <cstring>
#include <sys/utsname.h>

#include "runtime/process.hpp"

// The process environment as a NULL-terminated array of "name=value" strings; reading it directly
// gives the entries in the environment's own order.
extern char** environ;

namespace zel::os {

namespace {
// The length of an entry's name: up to the first "=" after its first character.
std::size_t name_length(const char* entry) {
    // The search starts after the first character, so a name may itself begin with "=": "=C:=x"
    // gives a name of length 3. An entry without "=" is all name, and an empty entry has length 0.
    const char* eq = entry[0] ? std::strchr(entry + 1, '=') : nullptr;
    return eq ? static_cast<std::size_t>(eq - entry) : std::strlen(entry);
}

// Consumes every digit from `at` and leaves `at` on the first non-digit. Accumulation stops once n
// reaches 100000000, so the result stays below 10^9 and cannot overflow u32, while the extra
// digits are still skipped.
u32 number_at(std::string_view text, std::size_t& at) {
    u32 n = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        if (n < 100000000) n = n * 10 + static_cast<u32>(text[at] - '0');
        at++;
    }
    return n;
}
} // namespace

std::optional<std::string> env_var(std::string_view name) {
    if (name.empty()) return std::nullopt;
    // A null environ is treated as an empty environment.
    for (char** e = environ; e && *e; e++) {
        std::size_t n = name_length(*e);
        if (n != name.size() || std::memcmp(*e, name.data(), n) != 0) continue;
        // For an entry with no "=", the value points at its terminating NUL and comes out empty.
        const char* value = (*e)[n] == '=' ? *e + n + 1 : *e + n;
        return std::string(value);
    }
    return std::nullopt;
}

bool put_env_var(std::string_view name, const std::string_view* value) {
    if (name.empty() || name.find('=') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return false;
    std::string n(name);
    // A null `value` means removal, so an empty value still sets the variable.
    if (!value) return ::unsetenv(n.c_str()) == 0;
    if (value->find('\0') != std::string_view::npos) return false;
    std::string v(*value);
    return ::setenv(n.c_str(), v.c_str(), 1) == 0;
}

std::vector<std::pair<std::string, std::string>> env_entries() {
    std::vector<std::pair<std::string, std::string>> entries;
    for (char** e = environ; e && *e; e++) {
        std::size_t n = name_length(*e);
        std::string_view entry(*e);
        // `n` below the entry's size means an "=" sits at `n`, and the value starts one past it.
        std::string_view value = n < entry.size() ? entry.substr(n + 1) : std::string_view();
        entries.emplace_back(std::string(entry.substr(0, n)), std::string(value));
    }
    return entries;
}

std::string command_line_text() {
    std::string line;
    for (int i = 0; i < runtime::record.argc && runtime::record.argv; i++) {
        std::string_view arg(runtime::record.argv[i]);
        if (i) line += ' ';
        // Only quoted arguments get backslashes before quotes and backslashes: `a"b` becomes
        // `"a\"b"`, while `a\b` stays bare.
        if (!arg.empty() && arg.find_first_of(" \t\"") == std::string_view::npos) {
            line += arg;
            continue;
        }
        line += '"';
        for (char c : arg) {
            if (c == '"' || c == '\\') line += '\\';
            line += c;
        }
        line += '"';
    }
    return line;
}

std::string_view arch_name(std::string_view machine) {
    if (machine == "x86_64" || machine == "amd64") return "x86-64";
    if (machine == "aarch64" || machine == "arm64") return "ARM64";
    if (machine == "ia64") return "IA-64";
    // Covers "i386" through "i686": any second character, then "86".
    if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86") return "x86-32";
    // Runs after the 64-bit checks, so "arm64" has already matched; "armv7l" gives "ARM".
    if (machine.substr(0, 3) == "arm") return "ARM";
    return "Unknown";
}

// Trace of "6.1.0-18-amd64": it reads 6, ".", 1, ".", 0, then stops at "-". The skip loop moves to
// "1" and the build is 18. Parts above 255 are clamped to 255, and missing parts stay 0.
release_numbers parse_release(std::string_view release) {
    release_numbers r{{0, 0, 0}, 0};
    std::size_t at = 0;
    for (int i = 0; i < 3; i++) {
        if (at >= release.size() || release[at] < '0' || release[at] > '9') break;
        u32 n = number_at(release, at);
        r.version[i] = static_cast<u8>(n > 255 ? 255 : n);
        if (at < release.size() && release[at] == '.')
            at++;
        else
            break;
    }
    while (at < release.size() && (release[at] < '0' || release[at] > '9')) at++;
    // The build is the first digit run after the version, or 0 when there is none.
    if (at < release.size()) r.build = static_cast<i32>(number_at(release, at));
    return r;
}

os_description describe_os() {
    utsname u{};
    ::uname(&u);
    return {std::string(u.sysname) + " " + u.release, std::string(arch_name(u.machine)),
            parse_release(u.release)};
}

} // namespace zel::os
