// Fuzz harness of the terminal key decoder, in the console's dialect and the text UI's, and of
// what the text UI makes of its events (keys, mouse reports, cursor answers). The first byte
// seeds how the rest is cut into reads and where pauses fall. Findings, besides memory faults:
// a decoder still waiting after a pause (a mode that would swallow every key after it), a result
// that depends on how the bytes were cut into reads, and keys or mouse events out of range.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "gui/tui/event_loop.hpp"
#include "gui/tui/input.hpp"
#include "runtime/platform/vt_input.hpp"

using namespace zel;

namespace {

struct cutter {
    uint32_t seed;
    // The length of the next read, 1 to 16 bytes; now and then a pause comes before it.
    std::size_t next(bool& pause) {
        seed = seed * 1103515245u + 12345u;
        pause = (seed >> 24) % 5 == 0;
        return 1 + (seed >> 16) % 16;
    }
};

// Reads cut from the bytes, with empty reads for the pauses.
std::vector<std::string_view> cut(std::string_view bytes, uint32_t seed) {
    std::vector<std::string_view> reads;
    cutter c{seed};
    for (std::size_t at = 0; at < bytes.size();) {
        bool pause = false;
        std::size_t n = std::min(c.next(pause), bytes.size() - at);
        if (pause) reads.emplace_back();
        reads.push_back(bytes.substr(at, n));
        at += n;
    }
    return reads;
}

std::string describe(const std::deque<tui::input_item>& items) {
    std::string out;
    for (const tui::input_item& i : items)
        out += std::to_string(i.kind) + ":" + std::to_string(i.code) + ":" +
               std::to_string(i.flags) + ":" + std::to_string(i.x) + ":" + std::to_string(i.y) +
               (i.release ? "r " : " ");
    return out;
}

void check_items(const std::deque<tui::input_item>& items) {
    for (const tui::input_item& i : items) {
        if (i.kind == tui::input_item::key) {
            bool special = i.flags & tui::event_flag::special;
            if (special ? i.code > -20 || i.code < -42 : i.code < 0 || i.code > 0x10FFFF)
                __builtin_trap();
        } else if (i.kind == tui::input_item::mouse && (i.code < 0 || i.code > 7)) {
            __builtin_trap();
        }
    }
    tui::mouse_reports m;
    for (const tui::input_item& i : items) {
        tui::mouse_event e;
        if (i.kind != tui::input_item::mouse || !m.convert(i, i.y % 7, e)) continue;
        bool known = (e.type >= 1 && e.type <= 6) || e.type == 11 || e.type == 12;
        if (!known || (e.type == 11 && e.wheel != 1 && e.wheel != -1)) __builtin_trap();
    }
}

// The console's reader over a port that hands out the reads, then ends.
class reads_port final : public terminal::port {
  public:
    explicit reads_port(std::vector<std::string_view> r) : reads_(std::move(r)) {}
    long read(u8* buffer, std::size_t n, int) override {
        if (next_ >= reads_.size()) return -1;
        std::string_view r = reads_[next_++];
        n = std::min(n, r.size());
        std::copy_n(r.data(), n, buffer);
        return static_cast<long>(n);
    }
    void write(std::string_view) override {}
    std::optional<terminal::screen_size> measure() override { return terminal::screen_size{4, 3}; }
    bool input_is_terminal() override { return true; }
    bool output_is_terminal() override { return true; }
    void enter_raw_mode(terminal::ctrl_c) override {}
    void leave_raw_mode() override {}
    bool take_resize() override { return false; }

  private:
    std::vector<std::string_view> reads_;
    std::size_t next_ = 0;
};

class still_clock final : public tui::clock {
  public:
    i64 now_ms() override { return 1000; }
    void sleep_ms(int) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    uint32_t seed = data[0] * 2654435761u;
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<std::string_view> reads = cut(bytes, seed);

    // Both dialects, byte by byte with a flush at each pause: nothing may wait after one.
    for (auto d : {vt_input::dialect::console, vt_input::dialect::gui}) {
        vt_input::decoder dec(d);
        std::deque<vt_input::event> events;
        for (std::string_view r : reads) {
            if (r.empty()) {
                dec.flush(events);
                if (dec.pending()) __builtin_trap();
            }
            for (char b : r) dec.feed(static_cast<u8>(b), events);
        }
        dec.flush(events);
        if (dec.pending()) __builtin_trap();
    }

    // The text UI's passes: reads cut anywhere give what the reads of the same pauses give whole.
    tui::input_decoder cut_up, whole;
    std::deque<tui::input_item> by_reads, by_runs;
    std::string run;
    for (std::string_view r : reads) {
        if (r.empty()) {
            whole.pass(run, by_runs);
            run.clear();
            whole.pass("", by_runs);
        } else {
            run += r;
        }
        cut_up.pass(r, by_reads);
    }
    whole.pass(run, by_runs);
    whole.pass("", by_runs);
    cut_up.pass("", by_reads);
    // The first bytes of a character wait across a pause for the rest of it; the next key ends
    // the wait, and nothing may be left waiting after it and a pause.
    for (tui::input_decoder* d : {&cut_up, &whole}) {
        std::deque<tui::input_item>& out = d == &cut_up ? by_reads : by_runs;
        d->pass("x", out);
        d->pass("", out);
        if (d->pending()) __builtin_trap();
    }
    if (describe(by_reads) != describe(by_runs)) __builtin_trap();
    check_items(by_reads);

    // The loop's own decoding (cursor answers move the frame's top row), and the console's
    // reader with its own pauses and its cursor query.
    reads_port port(reads);
    still_clock clk;
    tui::backend loop(port, clk);
    for (std::string_view r : reads) loop.decode(r);
    loop.decode("");
    reads_port again(reads);
    vt_input::key_reader reader(again);
    reader.query_cursor(5);
    for (int i = 0; i < 100000 && reader.read_key() != vt_input::key::failed; ++i) {
    }
    return 0;
}
