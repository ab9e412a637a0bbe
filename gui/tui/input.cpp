// From decoded terminal events to the backend's keys and mouse reports.
#include "gui/tui/input.hpp"

namespace zel::tui {

void input_decoder::convert(std::deque<vt_input::event>& events, std::deque<input_item>& out) {
    for (const vt_input::event& e : events) {
        switch (e.kind) {
        case vt_input::event::cursor_report:
            // The decoder's 1-based column and row become 0-based.
            out.push_back({input_item::cursor, 0, 0, e.column - 1, e.row - 1});
            break;
        case vt_input::event::mouse: {
            int b = e.code;
            // The button is the low two bits plus bit 64 moved down to bit 2. Code 64 becomes 4
            // (wheel up), 65 becomes 5, and 35 becomes 3 (motion).
            input_item m{input_item::mouse, (b & 3) | ((b & 64) >> 4), 0, e.column - 1, e.row - 1};
            if (b & 4) m.flags |= event_flag::shift;
            if (b & 8) m.flags |= event_flag::alt;
            if (b & 16) m.flags |= event_flag::control;
            m.release = e.release;
            out.push_back(m);
            break;
        }
        case vt_input::event::key: {
            if (e.modified) break; // keys with modifiers have no meaning here
            i32 c = e.code;
            if (c == vt_input::key::nothing) {
                // Function key n maps to f1 - (n - 1), so F3 becomes -33. Back-tab becomes Tab (9)
                // with the shift flag.
                if (e.function)
                    out.push_back(
                        {input_item::key, key_code::f1 - (e.function - 1), event_flag::special});
                else if (e.back_tab)
                    out.push_back({input_item::key, 9, event_flag::shift});
            } else if (c < 0) {
                // The editor's cursor and editing keys share the backend's codes; insert sends
                // nothing.
                if (c >= key_code::page_down && c <= key_code::up && c != vt_input::key::insert)
                    out.push_back({input_item::key, c, event_flag::special});
            } else {
                // Backspace (8) becomes 127 and line feed (10) becomes 13; other code points pass
                // unchanged.
                out.push_back({input_item::key, c == 8 ? 127 : c == 10 ? 13 : c, 0});
            }
            break;
        }
        }
    }
    // The events are consumed, so a reused deque does not repeat them.
    events.clear();
}

bool mouse_reports::convert(const input_item& r, int top_row, mouse_event& out) {
    constexpr u32 over = 12, wheel = 11;
    // The row is made relative to the frame's top row.
    out = {0, static_cast<float>(r.x), static_cast<float>(r.y - top_row), r.flags};
    int button = r.code;
    // One press state is shared by buttons 0 to 2. A change gives type button*2+1 for a press and
    // button*2+2 for a release, so button 1 gives 3 and 4. No change means a drag, reported as
    // over with the down flag.
    if (button <= 2) {
        bool press = !r.release;
        if (press != pressed_) {
            pressed_ = press;
            out.type = static_cast<u32>(button * 2 + (press ? 0 : 1) + 1);
            return true;
        }
        out.flags |= event_flag::down; // held while moving
        out.type = over;
        return true;
    }
    if (button == 3) {
        // Button 3 is motion without a button and is reported as over.
        out.type = over;
        return true;
    }
    if (button == 4 || button == 5) {
        out.type = wheel;
        // Button 4 turns +1 and button 5 turns -1.
        out.wheel = button == 4 ? 1 : -1;
        return true;
    }
    // Other button codes produce no event.
    return false;
}

namespace {

// How many bytes at the end of the input begin a UTF-8 character that is not complete yet.
std::size_t unfinished_character(std::string_view bytes) {
    std::size_t n = bytes.size();
    // Scans back at most three bytes for a lead byte.
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        u8 b = static_cast<u8>(bytes[n - back]);
        if ((b & 0xC0) == 0x80) continue; // a continuation byte: its lead is further back
        std::size_t follow = b >= 0xC2 && b <= 0xDF   ? 1
                             : b >= 0xE0 && b <= 0xEF ? 2
                             : b >= 0xF0 && b <= 0xF4 ? 3
                                                      : 0;
        // Keeps the tail only if the lead needs more bytes than are present. For a tail E2 82, the
        // lead E2 needs 2 followers and is 2 back, so 2 bytes are kept. For E2 82 AC it is 3 back,
        // so nothing is kept.
        return back <= follow ? back : 0;
    }
    return 0;
}

} // namespace

void input_decoder::pass(std::string_view bytes, std::deque<input_item>& out) {
    std::deque<vt_input::event> events;
    // Bytes held from the last pass go first, so a split character is joined again.
    std::string input = std::move(held_);
    input.append(bytes);
    std::size_t keep = unfinished_character(input);
    held_.assign(input, input.size() - keep, keep);
    input.resize(input.size() - keep);
    // An empty pass is the decoder's only chance to flush what it holds, such as a lone Escape;
    // held UTF-8 bytes stay held.
    if (bytes.empty()) {
        if (decoder_.pending()) decoder_.flush(events);
    } else {
        for (char b : input) decoder_.feed(static_cast<u8>(b), events);
    }
    convert(events, out);
}

} // namespace zel::tui
