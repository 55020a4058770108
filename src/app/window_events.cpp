#include "app/window_events.h"

#include "common/log.h"
#include "windows/main_window.h"
#include "windows/overlay.h"
#include "shell/window.h"

namespace corvane {

void on_window_event(shell::Window& window, shell::WindowEvent& event, const std::function<void()>& tray_icon_idle,
                     const std::function<void()>& main_window_hidden) {
    switch (event.kind) {
    case shell::WindowEvent::Kind::CloseRequested:
        event.prevent_close();
        (void)window.hide();
        break;
    case shell::WindowEvent::Kind::ThemeChanged:
        common::log::info(kLogTarget, "Theme changed to: {}", event.theme == shell::Theme::Dark ? "Dark" : "Light");
        if (tray_icon_idle) tray_icon_idle();
        break;
    case shell::WindowEvent::Kind::Resized:
        // The review card's page asks for the height of its content: all of it stays on screen.
        if (window.label() == kReviewOverlayLabel) follow_review_card_size(window, event.size);
        break;
    case shell::WindowEvent::Kind::Hidden:
    case shell::WindowEvent::Kind::Destroyed:
        if (window.label() == kMainWindowLabel && main_window_hidden) main_window_hidden();
        break;
    default: break;
    }
}

} // namespace corvane
