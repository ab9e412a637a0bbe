// A face's draw block of 10,000 commands (pens, fills, boxes, lines, shapes, text) painted into
// an 80x24 screen buffer, timed. Prints the median of several runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "evaluator/load_text.hpp"
#include "runtime/stack.hpp"
#include "gui/tui/draw.hpp"
#include "program/startup.hpp"

int main() {
    using namespace zel;
    startup::init_runtime();
    const char* commands[] = {
        "pen 255.0.0 ",       "fill-pen 0.0.255 ",   "box 1x1 20x8 ",
        "line 0x0 50x15 ",    "triangle 2x2 30x4 10x15 ", "circle 30x10 4 ",
        "ellipse 5x5 20x8 ",  "text 3x3 \"draw in cells\" ", "fill-pen off ",
        "line-width 2 ",
    };
    // Each of the ten commands is repeated 1,000 times (i % 10 picks them in turn), and the
    // brackets make the whole text load as one block.
    std::string text = "[";
    for (int i = 0; i < 10000; ++i) text += commands[i % 10];
    text += "]";
    cell none{type_id::none, 0, 0, 0};
    cell* block = stack::push_value(&none);
    // If the text fails to load, the program exits with 1 before any timing.
    if (!load_text::spec_from_text(text, block)) return 1;
    tui::screen_buffer screen;
    screen.size_to(80, 24);
    std::vector<double> t;
    for (int run = 0; run < 15; ++run) {
        // The buffer is cleared so that every run paints onto the same blank screen.
        screen.clear();
        auto start = std::chrono::steady_clock::now();
        // The clip box from 10x2 to 70x22 is 60 columns by 20 rows, which is the face size the
        // output reports.
        tui::draw::run(*block, {&screen, 10, 2, {10, 2, 70, 22}, 0});
        t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                              start)
                        .count());
    }
    std::sort(t.begin(), t.end());
    // With 15 sorted times, t[7] is the median.
    std::printf("draw block of 10000 commands on a 60x20 face: %.3f ms\n", t[t.size() / 2]);
    return 0;
}
