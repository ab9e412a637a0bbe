// One HTTP request made of values, for read and write of http URLs.
#pragma once
#include "runtime/cell.hpp"

namespace zel::http {

// Sends the request and answers the response on the data stack: the body as string! (UTF-8,
// CR LF as LF), binary! or a block of lines, or with `info` the block [status headers body]
// whose headers are a map! of word keys. Answers null when no response came (refused
// connection, unknown host, time-out). The method is a word: get and head send no body, post
// and any other word (upper-cased) send `data` when given. Without a headers block three
// defaults are sent; with one, its name/value pairs in order and nothing else.
cell* send_request(const cell* url, const cell* method, const cell* data, const cell* headers,
                   bool binary, bool lines, bool info);

} // namespace zel::http
