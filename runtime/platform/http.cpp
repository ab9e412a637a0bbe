// HTTP requests through libcurl. Everything the request needs is given as plain bytes and the
// response is kept in C++ strings: no arena address is held while the network is waited on.
#include "runtime/platform/http.hpp"

// Calls go through a table of the library's functions, where the type-checking macros of its
// header would not fit.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "runtime/platform/shared_library.hpp"
#include "runtime/process.hpp"

#define ZEL_CURL_FUNCTIONS(X)                                                                   \
    X(curl_global_init)                                                                         \
    X(curl_easy_init)                                                                           \
    X(curl_easy_cleanup)                                                                        \
    X(curl_easy_setopt)                                                                         \
    X(curl_easy_perform)                                                                        \
    X(curl_easy_getinfo)                                                                        \
    X(curl_slist_append)                                                                        \
    X(curl_slist_free_all)
ZEL_SHARED_LIBRARY(curl_library, ZEL_CURL_SONAME, ZEL_CURL_FUNCTIONS)

namespace zel::http {

namespace {

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
    return text;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<response*>(user)->body.append(data, size * count);
    return size * count;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* r = static_cast<response*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        r->headers.clear();
        return size * count;
    }
    std::string name, value;
    if (split_header(line, name, value)) r->headers.emplace_back(std::move(name), std::move(value));
    return size * count;
}

// A transfer gives way to the user's interrupt; the interpreter raises it at its next check.
int on_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return runtime::interrupt_requested ? 1 : 0;
}

// The library, loaded and set up on the first request; null when it cannot be loaded (the
// request then fails as an unreachable one does).
const curl_library* curl = nullptr;

bool global_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        curl = curl_library::get();
        if (curl) curl->curl_global_init(CURL_GLOBAL_DEFAULT);
    });
    return curl != nullptr;
}

struct easy_handle {
    CURL* handle = curl->curl_easy_init();
    curl_slist* headers = nullptr;
    ~easy_handle() {
        curl->curl_slist_free_all(headers);
        if (handle) curl->curl_easy_cleanup(handle);
    }
    void add_header(const std::string& line) {
        curl_slist* grown = curl->curl_slist_append(headers, line.c_str());
        if (grown) headers = grown;
    }
};

} // namespace

bool same_header_name(const std::string& a, const std::string& b) {
    return upper(a) == upper(b);
}

bool sends_body(const std::string& verb) {
    std::string v = upper(verb);
    return v != "GET" && v != "HEAD";
}

bool split_header(std::string_view line, std::string& name, std::string& value) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    auto trim = [](std::string_view s) {
        std::size_t a = s.find_first_not_of(" \t\r\n");
        if (a == std::string_view::npos) return std::string_view();
        std::size_t b = s.find_last_not_of(" \t\r\n");
        return s.substr(a, b - a + 1);
    };
    name = trim(line.substr(0, colon));
    value = trim(line.substr(colon + 1));
    return !name.empty();
}

bool perform(const request& q, response& r) {
    static const std::string no_body;
    std::string verb = upper(q.verb);
    bool with_body = sends_body(verb) && q.body;
    std::vector<std::string> header_lines;
    if (q.headers) {
        bool typed = false;
        for (const auto& [name, value] : *q.headers) {
            typed = typed || same_header_name(name, "Content-Type");
            header_lines.push_back(name + (value.empty() ? ";" : ": " + value));
        }
        // Only what the block gives: the client would add a content type of its own to a body.
        if (!typed) header_lines.push_back("Content-Type:");
    } else {
        header_lines = {"Content-Type: application/x-www-form-urlencoded", "Accept-Charset: UTF-8",
                        "User-Agent: Mozilla/5.0 (Windows NT 6.1; Win64; x64)"};
    }
    // A body goes at once, without waiting for a "100 Continue".
    header_lines.push_back("Expect:");

    if (!global_init()) return false;
    easy_handle easy;
    if (!easy.handle) return false;
    CURL* h = easy.handle;
    for (const std::string& line : header_lines) easy.add_header(line);
    curl->curl_easy_setopt(h, CURLOPT_URL, q.url.c_str());
    curl->curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl->curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl->curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl->curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl->curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // The time-outs of the platform's request object: 60 s to connect, 30 s without data.
    curl->curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 60L);
    curl->curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl->curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 30L);
    curl->curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
    curl->curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl->curl_easy_setopt(h, CURLOPT_WRITEDATA, &r);
    curl->curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl->curl_easy_setopt(h, CURLOPT_HEADERDATA, &r);
    curl->curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl->curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    if (verb == "HEAD") {
        curl->curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (verb == "GET") {
        curl->curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        if (verb != "POST") curl->curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, verb.c_str());
        if (with_body || verb == "POST") {
            const std::string& body = with_body ? *q.body : no_body;
            curl->curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                                   static_cast<curl_off_t>(body.size()));
            curl->curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
        }
    }
    if (curl->curl_easy_perform(h) != CURLE_OK) return false;
    curl->curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
    return true;
}

} // namespace zel::http
