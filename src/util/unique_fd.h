// A POSIX file descriptor owned by one object: closed when the owner goes,
// which also drops any flock held through it.
#pragma once

#include <cerrno>

#include <unistd.h>

namespace kb::util {

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1)
        : m_fd(fd)
    {
    }
    ~UniqueFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool valid() const { return m_fd >= 0; }

    /// Hands the descriptor over: the caller closes it from now on.
    [[nodiscard]] int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

    /// Closes the descriptor held (if any) and owns `fd` instead.
    void reset(int fd = -1)
    {
        if (m_fd >= 0 && m_fd != fd)
            ::close(m_fd);
        m_fd = fd;
    }

    /// Closes now and reports the error close() gave (a late write error).
    [[nodiscard]] int closeNow()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int m_fd;
};

} // namespace kb::util
