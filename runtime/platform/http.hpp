// One synchronous HTTP request through libcurl, in bytes. Redirects are followed; the headers
// kept are those of the final response.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zel::http {

using header_list = std::vector<std::pair<std::string, std::string>>;

struct request {
    std::string url;  // escaped as it goes on the wire
    std::string verb; // any case; GET and HEAD send no body, any other method upper-cased
    std::optional<std::string> body;
    // Without a list three defaults are sent; with one, its pairs in order and nothing else (a
    // pair with an empty value is sent as "name;").
    std::optional<header_list> headers;
};

struct response {
    long status = 0;
    std::string body;
    header_list headers; // of the latest response; a redirect or an interim response starts afresh
};

// False when no response came (refused connection, unknown host, time-out, or the library is
// not there).
bool perform(const request& q, response& r);

// Whether a request of the method carries a body (any method but GET and HEAD).
bool sends_body(const std::string& verb);
// Header names compare without letter case.
bool same_header_name(const std::string& a, const std::string& b);

// One response header line split at its first colon, both sides trimmed; false for a line
// without a colon.
bool split_header(std::string_view line, std::string& name, std::string& value);

} // namespace zel::http
