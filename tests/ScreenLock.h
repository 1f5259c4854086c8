#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string>

// The tests run in parallel processes on one X display. Those that put windows on it share the
// server's window tree and pointer: a window of one test can vanish while another's X requests
// walk past it. Each such test holds a lock named after the display while it runs.
class ScreenLock
{
public:
    ScreenLock()
    {
        std::string name = "/tmp/vostrel-screen";

        for (const char* c = std::getenv ("DISPLAY"); c != nullptr && *c != 0; ++c)
            name += std::isalnum ((unsigned char) *c) ? *c : '_';

        fd = ::open ((name + ".lock").c_str(), O_CREAT | O_RDWR, 0666);

        if (fd >= 0)
            ::flock (fd, LOCK_EX);
    }

    ~ScreenLock()
    {
        if (fd >= 0)
            ::close (fd);
    }

    ScreenLock (const ScreenLock&) = delete;
    ScreenLock& operator= (const ScreenLock&) = delete;

private:
    int fd = -1;
};
