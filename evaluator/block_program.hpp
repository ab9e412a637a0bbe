// Block programs: a code block made only of pure expressions (assignments and chains of inline
// integer operators over literals, words and parens: nothing in them can call, fail or change
// code; only an append of a value to a block allocates) compiled into a short list of steps kept
// with the block's cache, for loops whose body (and condition) is such a block to run pass after
// pass without the general evaluator.
//
// A loop takes a program only after comparing the cells it was compiled from (the block's, and
// those of each paren it took in) with copies of them, so a block changed by any means is seen
// and compiled again; and after finding the value cell of every word it uses and checking its
// operators, all of which stay put while only programs run. Every step checks the type of what
// it reads; where one fails, the program stops before the expression that step belongs to,
// nothing of it having happened, and the general evaluator takes the rest of the block on.
#pragma once
#include "evaluator/code_cache.hpp"

namespace zel::block_program {

struct program;

// Frees a program (its block's cache is made over for another block or a new generation).
void drop(program* p);

// The program of `block` when it takes in every expression from the block's position and every
// cell it was compiled from is unchanged (compiling it first when the block has none); null
// otherwise. A loop may then run it pass after pass without checking again, as long as nothing
// but programs runs meanwhile: they change no code and look up no other block.
program* whole(const cell* block);
// Whether `p` is still the program of `block` (looking up another block may have taken its
// place in the cache).
bool still(const cell* block, const program* p);
// Readies one program, or a loop's condition and body, to run pass after pass: finds the value
// cell of every word they use and checks their operators and natives once. False when one of
// those is gone or changed, or when an assignment of theirs, or `element` (the cell the loop
// itself writes between passes: integers only, or any value with `any_value`), writes to a word
// they depend on. Holds until anything but these programs runs.
bool prepare(program* a, program* b = nullptr, cell* element = nullptr, bool any_value = false);
// Runs a prepared program: answers `completed`, the block's value at `start`, or the index of
// the expression it stopped before (the general evaluator takes the rest from there).
// `broke` when a break in it ended the loop.
//
// When a collection ran (an append made room), the cells `prepare` found may have moved, and the
// program's block may lose its cache, and with it the program itself, as soon as anything else
// looks up a block: the program stops after the expression that appended, answering
// `completed_moved` at the block's end, or the index of the next expression with `moved_flag`.
// Its loop readies its programs again (from `whole`) before the next pass.
constexpr u32 completed = 0xFFFFFFFF;
constexpr u32 broke = 0xFFFFFFFE;
constexpr u32 completed_moved = 0xFFFFFFFD;
constexpr u32 moved_flag = 0x40000000;
u32 run_whole(program* p, cell* start);
// Whether a program holds a break (a loop's condition may not).
bool breaks(const program* p);

} // namespace zel::block_program
