#pragma once

#include <cstddef>

// The floor of a request/reply exchange: `count` writes of `request_len`
// bytes on a bare pseudo-terminal, each answered by `reply_len` bytes from a
// thread on the master side. Returns the total seconds, or a negative value
// when no pseudo-terminal could be opened.
double rawPtyExchangeSeconds(int count, std::size_t request_len, std::size_t reply_len);
