/*
 * Times a strict back-and-forth over a pseudo-terminal pair: the calling thread writes a request
 * on the slave and blocks for the whole reply, while a responder thread on the master reads the
 * whole request before it answers. Both loops share the count and lengths, so one exchange's bytes
 * are consumed before the next begins.
 */
#include "raw_pty_baseline.h"

#include <chrono>
#include <thread>
#include <vector>

#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

// One read may return fewer bytes than asked for, so this loops until `len` have arrived; end of
// file or an error gives false.
bool readExactly(int fd, unsigned char *buf, std::size_t len)
{
    std::size_t done = 0;
    while (done < len) {
        const ssize_t n = ::read(fd, buf + done, len - done);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

double rawPtyExchangeSeconds(int count, std::size_t request_len, std::size_t reply_len)
{
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return -1;
    // Without raw mode the terminal would hold input back until a newline, and echo or translate
    // bytes.
    termios tio{};
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave, TCSANOW, &tio);

    std::thread responder([&] {
        std::vector<unsigned char> request(request_len);
        const std::vector<unsigned char> reply(reply_len, 0x13);
        for (int i = 0; i < count; ++i) {
            if (!readExactly(master, request.data(), request.size()))
                return;
            if (::write(master, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size()))
                return;
        }
    });
    const std::vector<unsigned char> request(request_len, 0x5A);
    std::vector<unsigned char> reply(reply_len);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        if (::write(slave, request.data(), request.size()) != static_cast<ssize_t>(request.size())
            || !readExactly(slave, reply.data(), reply.size()))
            break;
    }
    // Taken before the join, so the thread's ending is not counted.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    responder.join();
    ::close(master);
    ::close(slave);
    return seconds;
}
