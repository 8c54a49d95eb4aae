// Time from process start to the main window being mapped, for the program
// and for a bare Qt window with the same caption and size, alternately in
// one run so both see the same machine. Needs an X server with no window
// manager (a window manager takes the map request and maps the window
// itself, later):
//   Xvfb :55 -screen 0 1024x768x24 -nolisten tcp &
//   DISPLAY=:55 build/.../bench/startup_bench [RUNS] [PROGRAM BARE]
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds from fork to the first top-level window of the child being
// mapped; negative when none appeared within ten seconds.
double TimeToMap(xcb_connection_t* x, const char* program)
{
    // Anything still queued belongs to an earlier run.
    while (xcb_generic_event_t* e = xcb_poll_for_event(x)) std::free(e);
    const Clock::time_point start = Clock::now();
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(program, program, static_cast<char*>(nullptr));
        _exit(127);
    }
    double ms = -1;
    const int fd = xcb_get_file_descriptor(x);
    while (ms < 0 && Clock::now() - start < std::chrono::seconds(10)) {
        xcb_generic_event_t* e = xcb_poll_for_event(x);
        if (!e) {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(fd, &set);
            timeval wait{0, 10000};
            select(fd + 1, &set, nullptr, nullptr, &wait);
            continue;
        }
        if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY) {
            auto* map = reinterpret_cast<xcb_map_notify_event_t*>(e);
            if (!map->override_redirect)
                ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        }
        std::free(e);
    }
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    return ms;
}

struct Summary {
    double min, median, max;
};

Summary Summarise(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
    const std::string program = argc > 3 ? argv[2] : BLEVOX_PROGRAM;
    const std::string bare = argc > 3 ? argv[3] : BLEVOX_BARE_WINDOW;

    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x)) {
        std::fprintf(stderr, "startup_bench: no X display (set DISPLAY to an Xvfb without a window manager)\n");
        return 2;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_generic_error_t* error =
        xcb_request_check(x, xcb_change_window_attributes_checked(x, screen->root, XCB_CW_EVENT_MASK, &mask));
    if (error) {
        std::fprintf(stderr, "startup_bench: cannot watch the root window\n");
        return 2;
    }

    // A folder like one a user starts in: a few models and subfolders.
    char folder[] = "/tmp/startup_bench.XXXXXX";
    if (!mkdtemp(folder) || chdir(folder) != 0) return std::perror("folder"), 2;
    for (int i = 0; i < 12; ++i) {
        std::string name = "model" + std::to_string(i) + ".mdl";
        close(open(name.c_str(), O_CREAT | O_WRONLY, 0644));
        std::string sub = "folder" + std::to_string(i % 6);
        mkdir(sub.c_str(), 0755);
    }

    // One untimed start each fills the page cache and the font caches.
    TimeToMap(x, program.c_str());
    TimeToMap(x, bare.c_str());
    std::vector<double> times[2];
    for (int i = 0; i < runs; ++i) {
        for (int which = 0; which < 2; ++which) {
            double ms = TimeToMap(x, which == 0 ? program.c_str() : bare.c_str());
            if (ms < 0) {
                std::fprintf(stderr, "startup_bench: %s mapped no window\n", which == 0 ? program.c_str() : bare.c_str());
                return 1;
            }
            times[which].push_back(ms);
        }
    }
    const Summary a = Summarise(times[0]), b = Summarise(times[1]);
    std::printf("start to window mapped, %d runs each (min / median / max):\n", runs);
    std::printf("  blevox       %6.1f / %6.1f / %6.1f ms\n", a.min, a.median, a.max);
    std::printf("  bare window  %6.1f / %6.1f / %6.1f ms\n", b.min, b.median, b.max);
    std::printf("  ratio of medians %.2f (target 1.10 at most)\n", a.median / b.median);

    for (int i = 0; i < 12; ++i) {
        unlink(("model" + std::to_string(i) + ".mdl").c_str());
        rmdir(("folder" + std::to_string(i % 6)).c_str());
    }
    if (chdir("/") == 0) rmdir(folder);
    xcb_disconnect(x);
    return 0;
}
