#include "shell/backends/gtk/gtk_x11.h"

#include <gdk/gdkx.h>

namespace corvane::shell {

std::uint64_t x11_window_id(GdkWindow* window) {
    if (!window || !GDK_IS_X11_WINDOW(window)) return 0;
    return std::uint64_t(gdk_x11_window_get_xid(window));
}

} // namespace corvane::shell
