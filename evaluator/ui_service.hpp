// What the evaluator asks of a user interface that may be running: `wait` lets it take its input
// and repaint. The GUI backend defines it (gui/tui/event_loop.cpp).
#pragma once

namespace zel::ui_service {

// One pass of the UI's event loop when a GUI runs, else nothing; answers whether one ran.
bool process_events_once();

} // namespace zel::ui_service
