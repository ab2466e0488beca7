/*
 * Opens a pseudo-terminal pair and answers on its master side from one serving thread. start()
 * makes the descriptors and the thread; the serving loop reads request bytes, passes them to the
 * peer's feed() and queues each output until its due time. stop() and hangUp() reach the thread
 * through a pipe: byte 0 wakes it to end, byte 1 makes it cut the connection. The mutex guards the
 * descriptor members and the slave path, while the queue belongs to the serving thread alone.
 */
#include "pty_dongle_runner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <deque>
#include <thread>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
// With nothing queued the loop still comes round this often and looks at `stopping` again.
constexpr int IDLE_POLL_MS = 20;

double secondsSince(Clock::time_point origin)
{
    return std::chrono::duration<double>(Clock::now() - origin).count();
}

// One output waiting for its turn; due_s counts from the start of serve(), on the same time scale
// that feed() is given.
struct Pending
{
    SimBytes bytes;
    double due_s = 0;
    bool hang_up = false;
};

// Carries on after a partial write or an interruption; false only for an error that trying again
// would not cure.
bool writeAll(int fd, const SimBytes &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                pollfd pfd{fd, POLLOUT, 0};
                ::poll(&pfd, 1, 10);
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

PtyDongleRunner::PtyDongleRunner(std::shared_ptr<DonglePeer> peer) : dongle(std::move(peer)) {}

PtyDongleRunner::~PtyDongleRunner()
{
    stop();
}

bool PtyDongleRunner::start()
{
    // Ends an earlier run first: assigning to a std::thread that is still joinable would terminate
    // the program.
    stop();
    int m = -1;
    int s = -1;
    char name[PATH_MAX] = {};
    if (::openpty(&m, &s, name, nullptr, nullptr) != 0)
        return false;
    // In raw mode the terminal neither echoes nor translates bytes. With echo on, the replies
    // would come back to the master and be taken for requests.
    termios tio{};
    if (::tcgetattr(s, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(s, TCSANOW, &tio);
    }
    int pipe_fds[2];
    // The descriptors are not in the members yet, so closeFds() could not reach them after a
    // failure here.
    if (::pipe(pipe_fds) != 0) {
        ::close(m);
        ::close(s);
        return false;
    }
    // A program the test starts must not inherit the dongle's side: a hang-up
    // has to reach the client.
    for (int fd : {m, s, pipe_fds[0], pipe_fds[1]})
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    {
        std::lock_guard<std::mutex> lock(mutex);
        master = m;
        // Kept open so that a client closing and reopening the slave never
        // leaves the master without a peer.
        slave = s;
        wake_pipe[0] = pipe_fds[0];
        wake_pipe[1] = pipe_fds[1];
        slave_path = name;
    }
    // stop() above left this flag set; the new thread would end at once if it were not cleared
    // before the start.
    stopping = false;
    hung_up = false;
    running = true;
    // The thread gets the master by value and needs no lock to use it. The descriptor is closed by
    // that thread itself or after it was joined, so the number cannot be reused under it.
    worker = std::thread([this, m] { serve(m); });
    return true;
}

void PtyDongleRunner::stop()
{
    // Set before the wake byte is written, so that the woken loop finds it.
    stopping = true;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (wake_pipe[1] >= 0) {
            const char byte = 0;
            [[maybe_unused]] const ssize_t n = ::write(wake_pipe[1], &byte, 1);
        }
    }
    // Joined without holding the mutex, because cut() takes it on the serving thread and the two
    // would wait for each other.
    if (worker.joinable())
        worker.join();
    closeFds();
    running = false;
}

void PtyDongleRunner::hangUp()
{
    // The serving thread closes the master so that no write races the close.
    std::lock_guard<std::mutex> lock(mutex);
    if (wake_pipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_pipe[1], &byte, 1);
    }
}

void PtyDongleRunner::closeFds()
{
    std::lock_guard<std::mutex> lock(mutex);
    // A value of -1 marks a closed descriptor, so those that cut() has closed already are skipped
    // and a second call does nothing.
    for (int *fd : {&master, &slave, &wake_pipe[0], &wake_pipe[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

std::string PtyDongleRunner::slavePath() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return slave_path;
}

void PtyDongleRunner::serve(int master_fd)
{
    int wake_fd = -1;
    {
        std::lock_guard<std::mutex> lock(mutex);
        wake_fd = wake_pipe[0];
    }
    // Replies held back for a wire time of a few hundred microseconds need
    // wake-ups more precise than the default timer slack of 50 us.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    const Clock::time_point origin = Clock::now();
    std::deque<Pending> queue;
    double last_due = 0;
    std::uint8_t buf[4096];
    // Ends the connection from the serving thread. The pipe stays open until closeFds(), so a
    // later stop() or hangUp() can still write to it.
    const auto cut = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        for (int *fd : {&master, &slave}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
        hung_up = true;
    };
    while (!stopping) {
        // Send what is due, in order.
        while (!queue.empty() && queue.front().due_s <= secondsSince(origin)) {
            const Pending next = queue.front();
            queue.pop_front();
            // Outputs queued behind a hang-up are dropped with the queue.
            if (next.hang_up) {
                cut();
                return;
            }
            writeAll(master_fd, next.bytes);
        }
        int wait_ms = IDLE_POLL_MS;
        if (!queue.empty()) {
            const double left = queue.front().due_s - secondsSince(origin);
            // The last fraction of a millisecond is slept, not polled.
            if (left < 0.001) {
                std::this_thread::sleep_for(std::chrono::duration<double>(std::max(left, 0.0)));
                continue;
            }
            // Rounded down so that the timeout does not pass the due time: 2.7 ms left gives a 2
            // ms poll, and the rest is slept above.
            wait_ms = static_cast<int>(left * 1000);
        }
        pollfd fds[2] = {{master_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, wait_ms);
        if (ready < 0 && errno != EINTR)
            return;
        // Looked at before the data, so a stop or hang-up does not wait behind incoming requests.
        // Byte 0 only leads back to the loop condition.
        if (fds[1].revents & POLLIN) {
            char byte = 0;
            if (::read(wake_fd, &byte, 1) == 1 && byte == 1) {
                cut();
                return;
            }
            continue;
        }
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(master_fd, buf, sizeof buf);
            if (n <= 0)
                continue;
            const double now = secondsSince(origin);
            for (const DonglePeer::Output &out : dongle->feed(buf, static_cast<std::size_t>(n), now)) {
                // A reply never overtakes an earlier one.
                const double due = std::max(now + out.delay_s, last_due);
                // If a reply is due at 1.5 s, a request read at 1.1 s without delay also gets 1.5
                // s and leaves right behind it.
                last_due = due;
                queue.push_back(Pending{out.bytes, due, out.hang_up});
            }
        }
    }
}
