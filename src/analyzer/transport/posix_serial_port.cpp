#include "analyzer/transport/serial_port.h"

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <system_error>
#include <vector>

#include "util/unique_fd.h"

namespace kb::analyzer {

namespace {

constexpr std::size_t kReadSize = 4096;
constexpr int kReadTimeoutMs = 200;
/// The code a lost connection reports when the system gave no error number
/// (a hang-up seen by poll, a read of zero bytes): that of an I/O error.
constexpr int kLostConnectionCode = EIO;

/// The system's reason in a diver's words, after a colon: the error number
/// alone says nothing to someone plugging in an analyzer.
std::string systemError(int code)
{
    switch (code) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return ": the port does not exist";
    case EACCES:
    case EPERM:
        return ": permission denied";
    case EBUSY:
    case EAGAIN:
        return ": the port is in use";
    case EIO:
        return ": the device stopped answering";
    default: {
        std::string text = std::generic_category().message(code);
        if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
            text[0] = static_cast<char>(text[0] - 'A' + 'a');
        return ": " + text;
    }
    }
}

/// The group that may open `name`: the device's own group (on Debian and
/// most other systems "dialout" for USB serial adapters), else "dialout".
std::string portGroup(const std::string& name)
{
    struct stat info {};
    if (::stat(name.c_str(), &info) == 0 && info.st_gid != 0) {
        group entry{};
        group* found = nullptr;
        std::vector<char> buffer(4096);
        if (::getgrgid_r(info.st_gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
            found->gr_name && *found->gr_name)
            return found->gr_name;
    }
    return "dialout";
}

/// Why `name` could not be opened, by the system's reason: a user outside
/// the port's group is refused (EACCES), which is not another program
/// holding it (EBUSY, or the lock below).
SerialPortException openFailure(const std::string& name, int code)
{
    if (name.empty())
        return SerialPortException("No serial port is chosen.");
    const std::string head = "Could not open " + name + systemError(code) + ".";
    switch (code) {
    case EACCES:
    case EPERM:
        return SerialPortException(head + " You may not use this port: add your user to the \"" + portGroup(name) +
                                   "\" group, then log out and in again.");
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return SerialPortException(head + " Is the analyzer plugged in?");
    default:
        return SerialPortException(head + " Is another program using it?");
    }
}

class PosixSerialPort final : public SerialPort {
public:
    PosixSerialPort(std::string name, int fd)
        : m_name(std::move(name))
        , m_fd(fd)
        , m_buffer(kReadSize)
    {
    }
    ~PosixSerialPort() override { close(); }

    std::vector<std::uint8_t> read() override
    {
        if (m_fd < 0)
            throw SerialPortException(m_name + " is closed.");
        pollfd p{m_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, kReadTimeoutMs);
        if (ready < 0) {
            if (errno == EINTR)
                return {};
            lost(errno);
        }
        if (ready == 0)
            return {};
        if ((p.revents & POLLIN) == 0) {
            if (p.revents & (POLLHUP | POLLERR | POLLNVAL))
                lost(kLostConnectionCode);
            return {};
        }
        const ssize_t n = ::read(m_fd, m_buffer.data(), m_buffer.size());
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                return {};
            lost(errno);
        }
        if (n == 0)
            lost(kLostConnectionCode);
        return {m_buffer.begin(), m_buffer.begin() + n};
    }

    void close() override
    {
        if (m_fd < 0)
            return;
        ::close(m_fd);
        m_fd = -1;
    }

private:
    [[noreturn]] void lost(int code)
    {
        throw SerialPortException("Lost the connection to " + m_name + systemError(code) + ".");
    }

    std::string m_name;
    int m_fd;
    std::vector<std::uint8_t> m_buffer;
};

} // namespace

std::unique_ptr<SerialPort> openDesktopSerialPort(const std::string& name)
{
    // O_NOCTTY: the port never becomes the controlling terminal, whose
    // hang-up would signal the whole application.
    // Every failure after the open closes the descriptor.
    util::UniqueFd guard(::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!guard.valid())
        throw openFailure(name, errno);
    // Another program holding the port holds this lock too (the convention
    // of serial programs on these systems).
    if (::flock(guard.get(), LOCK_EX | LOCK_NB) != 0)
        throw SerialPortException("Could not open " + name + systemError(errno) + ". Is another program using it?");

    termios tio{};
    if (::tcgetattr(guard.get(), &tio) != 0)
        throw SerialPortException(name + " is not a serial port.");
    // Later opens by others fail while this one holds the port.
    (void)::ioctl(guard.get(), TIOCEXCL);

    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, B115200) != 0 || ::cfsetospeed(&tio, B115200) != 0 ||
        ::tcsetattr(guard.get(), TCSANOW, &tio) != 0)
        throw SerialPortException("Could not configure " + name + systemError(errno) + ".");

    // DTR and RTS on, and the bytes the driver held before we came dropped;
    // a port that cannot do either still reads.
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)::ioctl(guard.get(), TIOCMBIS, &lines);
    (void)::tcflush(guard.get(), TCIFLUSH);

    return std::make_unique<PosixSerialPort>(name, guard.release());
}

} // namespace kb::analyzer
