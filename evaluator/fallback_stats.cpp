// Where expressions ran (see fallback_stats.hpp): the reasons are interned as texts, counted in
// a table, and printed at exit sorted by count, the largest first.
#include "evaluator/fallback_stats.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "datatypes/registry.hpp"
#include "datatypes/symbol.hpp"
#include "runtime/stack.hpp"

namespace zel::fallback {

bool on = false;
i64 compiled = 0;

namespace {

struct table {
    std::map<std::string, u32> keys;
    // Key 0 stands for no reason: its empty text and zero count keep `texts` and `counts` indexed
    // alike by key, so the first reason interned gets key 1.
    std::vector<std::string> texts{""}; // key 0: none
    std::vector<u64> counts{0};
    u64 start_up = 0; // expressions of the library's top-level code
    bool started = false;
    u32 pending = 0; // the reason `next` set
};
// Never destroyed: the report runs at exit, after static destructors may have started.
table& stats = *new table;

void report() {
    u64 general = 0;
    std::vector<u32> order;
    // Starts at 1: `add` turns key 0 into "unattributed", so slot 0 is never counted.
    for (u32 k = 1; k < stats.counts.size(); k++) {
        if (!stats.counts[k]) continue;
        general += stats.counts[k];
        order.push_back(k);
    }
    // Largest count first; equal counts go in text order, so the report's order does not depend on
    // the order the keys were made.
    std::sort(order.begin(), order.end(), [](u32 a, u32 b) {
        if (stats.counts[a] != stats.counts[b]) return stats.counts[a] > stats.counts[b];
        return stats.texts[a] < stats.texts[b];
    });
    // `compiled` can dip below zero while a part is handed over; a negative value counts as none.
    u64 ran = compiled > 0 ? static_cast<u64>(compiled) : 0;
    u64 total = ran + general;
    double share = total ? 100.0 * static_cast<double>(general) / static_cast<double>(total) : 0.0;
    // Standard output is flushed first so that the report comes after the program's own output
    // when both go to one place.
    std::fflush(stdout);
    std::fprintf(stderr,
                 "fallback statistics: %llu expressions after start-up, %llu compiled, %llu "
                 "general (%.2f%%); start-up %llu general\n",
                 static_cast<unsigned long long>(total), static_cast<unsigned long long>(ran),
                 static_cast<unsigned long long>(general), share,
                 static_cast<unsigned long long>(stats.start_up));
    for (u32 k : order)
        std::fprintf(stderr, "%12llu  %s\n", static_cast<unsigned long long>(stats.counts[k]),
                     stats.texts[k].c_str());
    std::fflush(stderr);
}

} // namespace

void start_up() {
    const char* v = std::getenv("ZEL_FALLBACK_STATS");
    on = v && std::strcmp(v, "1") == 0;
    if (on) std::atexit(report);
}

void start_up_done() {
    stats.started = true;
    // Compiled runs during start-up are dropped here; the general ones were counted apart in
    // `start_up`.
    compiled = 0;
}

u32 key(std::string_view why, std::string_view detail) {
    std::string text(why);
    if (!detail.empty()) {
        text += ": ";
        text += detail;
    }
    // A text seen before keeps its key; a new one takes the next index, which is the size of
    // `texts`.
    auto [at, added] = stats.keys.emplace(text, static_cast<u32>(stats.texts.size()));
    if (added) {
        stats.texts.push_back(text);
        stats.counts.push_back(0);
    }
    return at->second;
}

void add(u32 k, u64 n) {
    // Until `start_up_done`, every count goes to `start_up`, whatever the reason.
    if (!stats.started) {
        stats.start_up += n;
        return;
    }
    if (!k) k = key("unattributed");
    stats.counts[k] += n;
}

void set_next(std::string_view why, std::string_view detail) {
    stats.pending = key(why, detail);
}

u32 take() {
    u32 k = stats.pending;
    // Cleared so that a reason set by `next` is taken only once.
    stats.pending = 0;
    return k;
}

std::string frame_name() {
    if (stack::frame_top <= stack::frame_bottom) return "none";
    u32 s = frame_symbol(stack::frame_top - 1);
    return s ? symbol::text(s) : "none";
}

std::string_view type_name(u32 type) {
    return datatype::name_of(type);
}

} // namespace zel::fallback
