#include "support/PrivateScreen.h"

#include <X11/Xlib.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

PrivateScreen::PrivateScreen (int width, int height, int number)
{
    for (int attempt = 0; attempt < 5 && display == nullptr; ++attempt)
        start (width, height, number);
}

PrivateScreen::~PrivateScreen()
{
    stop();
}

void PrivateScreen::start (int width, int height, int number)
{
    stop();
    int ends[2] = {-1, -1};
    if (pipe (ends) != 0)
        return;
    const auto displayFd = std::to_string (ends[1]);
    const auto screen = std::to_string (width) + "x" + std::to_string (height) + "x24";
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init (&quiet);
    posix_spawn_file_actions_addopen (&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose (&quiet, ends[0]);
    const auto fixed = ":" + std::to_string (number);
    std::vector<const char*> argv = {"Xvfb", "-displayfd",   displayFd.c_str(), "-screen",
                                     "0",    screen.c_str(), "-nolisten",       "tcp"};
    if (number >= 0)
        argv.push_back (fixed.c_str());
    argv.push_back (nullptr);
    const bool spawned =
        posix_spawnp (&pid, "Xvfb", &quiet, nullptr, const_cast<char* const*> (argv.data()), environ) == 0;
    posix_spawn_file_actions_destroy (&quiet);
    close (ends[1]);

    // The server writes its display number once it accepts clients, then a newline in a write of
    // its own. It ends when that second write finds the pipe closed, so the pipe stays open until
    // the newline has come.
    std::string given;
    char c = 0;
    while (spawned && given.size() < 16 && read (ends[0], &c, 1) == 1 && c != '\n')
        given += c;
    close (ends[0]);
    if (c != '\n' || given.empty())
        return;
    name = ":" + given;
    display = XOpenDisplay (name.c_str());
}

void PrivateScreen::stop()
{
    if (display != nullptr)
        XCloseDisplay (display);
    display = nullptr;
    name.clear();
    if (pid > 0)
    {
        ::kill (pid, SIGTERM);
        waitpid (pid, nullptr, 0);
    }
    pid = 0;
}
