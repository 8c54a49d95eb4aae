// Time from process start to the main window being mapped, for the program
// and for a plain Qt window with the same caption, size and controls
// (startup_bench_plain.cpp), alternately in
// one run so both see the same machine; and, for comparison, to the
// window's contents being drawn. Needs an X server with no window
// manager (a window manager takes the map request and maps the window
// itself, later):
//   Xvfb :55 -screen 0 1024x768x24 -nolisten tcp &
//   DISPLAY=:55 build/.../bench/startup_bench [RUNS] [PROGRAM PLAIN]
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <climits>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Start {
    double mapped = -1;  // ms from fork to the window being mapped; negative: never
    double drawn = -1;   // ms from fork to the window showing what it finally shows
};

// A fingerprint of what a window shows now; 0 when it cannot be read.
std::uint64_t Shown(xcb_connection_t* x, xcb_window_t window, std::uint16_t width, std::uint16_t height)
{
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        x, xcb_get_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, width, height, ~0u), nullptr);
    if (!image) return 0;
    const std::uint8_t* data = xcb_get_image_data(image);
    std::uint64_t hash = 1469598103934665603ull;
    for (int i = 0, n = xcb_get_image_data_length(image); i < n; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
    std::free(image);
    return hash;
}

// Starts the program and watches its first top-level window: when it is
// mapped, and when its contents last changed within half a second after.
Start TimeToWindow(xcb_connection_t* x, const char* program)
{
    // Anything still queued belongs to an earlier run.
    while (xcb_generic_event_t* e = xcb_poll_for_event(x)) std::free(e);
    const Clock::time_point start = Clock::now();
    auto since = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); };
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(program, program, static_cast<char*>(nullptr));
        _exit(127);
    }
    Start result;
    xcb_window_t window = XCB_NONE;
    const int fd = xcb_get_file_descriptor(x);
    while (window == XCB_NONE && since() < 10000) {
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
            if (!map->override_redirect) {
                result.mapped = since();
                window = map->window;
            }
        }
        std::free(e);
    }
    if (window != XCB_NONE) {
        xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(x, xcb_get_geometry(x, window), nullptr);
        std::uint64_t last = 0;
        while (geometry && since() < result.mapped + 500) {
            const std::uint64_t now = Shown(x, window, geometry->width, geometry->height);
            if (now != last) result.drawn = since();
            last = now;
            usleep(500);
        }
        std::free(geometry);
    }
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    return result;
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
    // Absolute, since the programs start in a folder of their own.
    char* program_ = realpath(argc > 3 ? argv[2] : BLEVOX_PROGRAM, nullptr);
    char* plain_ = realpath(argc > 3 ? argv[3] : BLEVOX_PLAIN_WINDOW, nullptr);
    if (!program_ || !plain_) return std::perror("startup_bench: program"), 2;
    const std::string program = program_, plain = plain_;
    std::free(program_);
    std::free(plain_);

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
    TimeToWindow(x, program.c_str());
    TimeToWindow(x, plain.c_str());
    std::vector<double> mapped[2], drawn[2];
    for (int i = 0; i < runs; ++i) {
        // Taking turns at going first: a start right after another one ends
        // is a little faster.
        for (int turn = 0; turn < 2; ++turn) {
            const int which = (i + turn) % 2;
            const Start times = TimeToWindow(x, which == 0 ? program.c_str() : plain.c_str());
            if (times.mapped < 0) {
                std::fprintf(stderr, "startup_bench: %s mapped no window\n", which == 0 ? program.c_str() : plain.c_str());
                return 1;
            }
            mapped[which].push_back(times.mapped);
            drawn[which].push_back(times.drawn);
        }
    }
    const Summary a = Summarise(mapped[0]), b = Summarise(mapped[1]);
    std::printf("start to window mapped, %d runs each (min / median / max):\n", runs);
    std::printf("  blevox       %6.1f / %6.1f / %6.1f ms\n", a.min, a.median, a.max);
    std::printf("  plain window %6.1f / %6.1f / %6.1f ms\n", b.min, b.median, b.max);
    // On a busy machine the fastest runs show the cost of the work itself
    // best; the medians are what a user sees.
    std::printf("  ratio of medians %.2f, of the fastest runs %.2f\n", a.median / b.median,
                a.min / b.min);
    const Summary c = Summarise(drawn[0]), d = Summarise(drawn[1]);
    std::printf("start to the window's contents drawn (screen read every 0.5 ms, so a little later):\n");
    std::printf("  blevox       %6.1f / %6.1f / %6.1f ms\n", c.min, c.median, c.max);
    std::printf("  plain window %6.1f / %6.1f / %6.1f ms\n", d.min, d.median, d.max);
    std::printf("  ratio of medians %.2f, of the fastest runs %.2f\n", c.median / d.median, c.min / d.min);

    for (int i = 0; i < 12; ++i) {
        unlink(("model" + std::to_string(i) + ".mdl").c_str());
        rmdir(("folder" + std::to_string(i % 6)).c_str());
    }
    if (chdir("/") == 0) rmdir(folder);
    xcb_disconnect(x);
    return 0;
}
