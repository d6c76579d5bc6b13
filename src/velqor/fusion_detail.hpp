// The fused path's parts, shared by its planning (fusion.cpp), the chunk
// planning inside tiles (fusion_chunks.cpp) and the tile execution
// (fusion_tiles.cpp).
#pragma once
#include <memory>
#include <optional>
#include <vector>

#include "fusion.hpp"
#include "gates.hpp"
#include "tile_diag.hpp"
#include "vector_tiles.hpp"

namespace velqor {
namespace fusion {

using kernels::bit;

// A diagonal run shorter than this is left to the tile groups.
constexpr std::size_t kMinDiagRun = 8;
// Tiles hold 2^kTileBits amplitudes: the low kLowBits qubits plus up to
// kTileBits - kLowBits other qubits that a group of gates touches.
constexpr int kTileBits = 14;
constexpr int kLowBits = 8;
// Tiles copied to a buffer (vector tiles) are larger and their rows shorter:
// 2^18 amplitudes on one thread, but a state of at most 2^18 is worked in
// tiles of 2^17 (the second-level cache) rather than as one tile, unless its
// list is worth several threads (then as one tile in chunks they share).
constexpr int kVecTileBits = 18;
constexpr int kVecTileBitsSmall = 17;
constexpr int kVecLowBits = 6;
// With threads, tiles of 2^16 amplitudes (1 MiB): a tile stays in the thread's
// core's second-level cache, and there are more tiles to share.
constexpr int kVecTileBitsShared = 16;
using kernels::kPiecesPerThread;

// A state larger than one tile holds (2^22, below) is worked in tiles of 2^20 on
// one thread: fewer groups, so fewer passes over a state in main memory.
constexpr int kVecTileBitsLarge = 20;
constexpr int kLargeStateBits = 22;
inline int vec_tile_bits(int n) {
    return n > kLargeStateBits ? kVecTileBitsLarge : n > kVecTileBits ? kVecTileBits : kVecTileBitsSmall;
}

struct TileShape {
    bool copied;  // vector tiles
    int tile_bits, low_bits;
    vector_tiles::Isa isa;  // the vector kernels' instruction set
};
// Largest diagonal factor (qubits) kept as one table.
constexpr int kMaxTermQubits = 10;


// The qubits of a mask, ascending.
std::vector<int> mask_qubits(index_t m);

struct Item {
    enum Kind { Gate, Diag, Other, Dead } kind;
    velqor::Gate g;
    std::vector<kernels::DiagTerm> terms;
    index_t touch = 0;
    std::shared_ptr<const tile_diag::DiagRun> tiled;  // Diag worked inside tile groups
    std::vector<Mat2> chain;  // split blocks: the one-qubit matrices multiplied into g
};

// A tile is worked in chunks that fit the first-level cache: the gates of a
// group are split into runs whose qubits fit one chunk (reordered within
// their dependencies), and a run of several gates is applied chunk by chunk,
// each chunk copied out and back once.
constexpr int kChunkBits = 12;
constexpr int kChunkLowBits = 3;
// Split blocks are bound by their arithmetic, not by the cache their chunk
// sits in: their chunks fill the second-level cache (512 KiB), so a tile
// takes fewer runs and fewer chunk moves.
constexpr int kSplitChunkBits = 15;
// A state of 2^16 amplitudes (1 MiB, half the second-level cache) whose
// chunks are moved on one thread takes split chunks of 2^14: chunks of 2^15
// or the whole state, beside the state itself, leave the cache too little.
constexpr int kSplitSmallBufferBits = 16;
constexpr int kSplitSmallChunkBits = 14;
// Split runs on a buffer of at most 2^kInPlaceMaxBits amplitudes (the
// second-level cache; the state itself on one thread, or a copied tile) are
// worked on the buffer itself, in chunks of half of it: faster than the
// buffer whole or smaller chunks at 13-17 qubits (bricks and layered circuits
// 20-25 % faster than whole). Larger buffers move their chunks (a state of
// 2^18 in place: bricks and layered circuits 20-70 % slower).
constexpr int kInPlaceMaxBits = 17;
constexpr int kInPlaceMinChunkBits = 6;
// A run is worked in chunks when it has at least kMinChunkRun gates making at
// least kMinChunkSweeps sweeps (a block or a gate outside blocks each make
// one); shorter runs work on the whole tile.
constexpr std::size_t kMinChunkRun = 6;
constexpr std::size_t kMinChunkSweeps = 2;
// In split layout, a run of two gates on a buffer of several chunks already
// costs less chunk by chunk (one move in and out, blocks doing the arithmetic)
// than its passes over the whole buffer.
constexpr std::size_t kMinSplitRun = 2;

// How a gate is worked on a contiguous buffer: by one of the vector kernels
// (a rotation pair, possibly two neighbouring one-qubit gates; a dense two-
// or one-qubit matrix), or by the kernel of gates.hpp where none takes it.
enum class BufferPath { pair, dense2, dense1, kernel };

struct BufferStep {
    BufferPath path;
    Gate g;  // pair: g.q0, g.q1, g.pa, g.pb, g.cnot
};

// Gates applied one by one (their steps), or, when `block` is set, by one
// block kernel keeping four qubits in registers; when `split` is set, by a
// split block (the buffer in split layout).
struct RunPart {
    std::vector<Gate> gs;
    std::vector<BufferStep> steps;  // of gs, when neither block nor split is set
    std::shared_ptr<const vector_tiles::Block> block;
    std::shared_ptr<const vector_tiles::SplitBlock> split;
    cplx before = 1.0;  // split: the factor taken out by the parts before it
};

// Gates of a tile group worked together: chunk by chunk (nl > 0, the chunk
// copied out and back once for all its parts) or on the whole buffer.
struct TileRun {
    std::vector<Gate> gs;  // on chunk qubits when chunked
    std::vector<RunPart> parts;
    int nl = 0;         // chunk qubits; 0: the gates are applied on the whole buffer
    int low = 0;        // the chunk's rows hold 2^low amplitudes
    std::vector<int> zpos;
    std::vector<index_t> row_off;
    bool split = false;  // the chunk is held in split layout
    // Split runs on the buffer itself (in_place: the chunk's qubits): the buffer
    // is put in split layout where it lies, and the gates and blocks keep its
    // qubit numbers; each chunk is worked there, nothing is moved.
    index_t in_place = 0;
    index_t touch = 0;   // the buffer qubits its gates touch
};

// A group's runs, and where the chunks of its chunked runs lie: their bases in
// the tile buffer and, for the first and last run when they are chunked, in
// the state (for the tile at offset 0) with the rows from such a base, none
// longer than a tile row. The first run then gathers its chunks straight from
// the state and the last scatters them straight back, so the tile is copied
// neither in nor out; a tile of one chunked run needs no buffer at all.
struct TilePlan {
    std::vector<TileRun> runs;
    struct ChunkRows {
        std::vector<index_t> buf_base, state_base, state_off;
        index_t state_len = 0;
    };
    std::vector<ChunkRows> rows;  // per run
    bool from_state = false, to_state = false;
    int chunk_bits = 0;  // the largest chunk of its runs
    vector_tiles::Isa isa = vector_tiles::Isa::none;
    bool needs_buf() const { return !(from_state && to_state && runs.size() == 1); }
    // Whether the first (last) run is worked in place, in split layout.
    bool starts_in_place() const { return !runs.empty() && runs.front().in_place; }
    bool ends_in_place() const { return !runs.empty() && runs.back().in_place; }
};

// A diagonal run inside a group, after the group's first `pos` gates.
struct GroupDiag {
    std::size_t pos;
    const Item* item;
};

// A state of up to 2^kWholeStateBits amplitudes (64 MiB) may run its gates in
// chunks straight from and to it, as one tile. Tuned on a machine whose
// last-level cache holds most of such a state; where the cache is smaller the
// results are the same, the passes maybe slower.
constexpr int kWholeStateBits = kLargeStateBits;

// Gates lowered, planned and run together at most (run_ops).
constexpr std::size_t kBatchGates = 16384;
// Capacity kept per thread by each kind of planning scratch between runs.
constexpr std::size_t kKeepBytes = std::size_t(2) << 20;
// The bytes the calling thread's kept planning scratch holds (for tests).
std::size_t kept_scratch_bytes();

// ---------------------------------------------------------------- chunk planning (fusion_chunks.cpp)

// Gates a split block applies: uncontrolled one- and two-qubit matrices, CNOT,
// Toffoli, SWAP and controlled diagonals, on any qubits.
bool split_blockable(const Gate& g);
// Zero positions of a tile's or chunk's base (the low qubits, then the high
// qubits hq) and the offsets of its rows from it.
void tile_layout(int low_bits, const std::vector<int>& hq, std::vector<int>& zpos, std::vector<index_t>& row_off);
// g with its qubits renumbered for a tile or chunk: those below `low` keep
// their number, the others (all in the sorted list hq) become low + their
// place in hq.
Gate renumbered(Gate g, int low, const std::vector<int>& hq);
// The plan of a group on tiles of 2^nl amplitudes: tile-local bit j is bit j of
// the state below low_bits and qubit hq[j - low_bits] above. No hq: the tile is
// the buffer itself (nothing comes from the state). Chunks hold at most
// 2^chunk_cap amplitudes (0: the usual sizes). With `in_place` (no cap, a
// buffer worked on one thread), split runs are worked on the buffer itself
// (TileRun::in_place) when it holds at most 2^kInPlaceMaxBits.
TilePlan plan_tiles(const std::vector<Gate>& lg, int nl, int low_bits, const std::vector<int>* hq,
                    vector_tiles::Isa isa, int chunk_cap = 0, bool in_place = false);
// The size (2^bits) of the chunks in which runs on a buffer of 2^nl amplitudes
// are worked, at most 2^chunk_cap (0: no cap); nl when it is not chunked.
int run_chunk_bits(int nl, vector_tiles::Isa isa, int chunk_cap = 0);
// The path of each of the gates gs on a buffer of 2^n amplitudes.
std::vector<BufferStep> plan_buffer_steps(const std::vector<Gate>& gs, int n, vector_tiles::Isa isa);

// ---------------------------------------------------------------- tile execution (fusion_tiles.cpp)

// How a group runs: its gates one by one on the state (one gate, or a state
// no larger than a tile without vector tiles), the state as one tile (copied
// tiles: the group's runs worked on the state itself), or tile by tile,
// copied to a buffer or worked in place.
enum class GroupPath { gates, state_as_tile, copied_tiles, tiles_in_place };

// A group of gates ready to run: its path, its gates on tile-local qubits
// (when tiled), the tile's layout and the plan of its runs.
struct GroupPlan {
    GroupPath path = GroupPath::gates;
    std::vector<Gate> gs;
    int nl = 0;  // tile qubits
    std::vector<int> zpos;  // zero positions of a tile's base
    std::vector<index_t> row_off;  // offsets of a tile's rows from its base
    TilePlan plan;  // state_as_tile, copied_tiles
};

// The plan of a group of gates on a state of 2^n amplitudes. It reads no
// amplitudes: groups may be planned ahead, on several threads.
GroupPlan plan_group_run(const std::vector<Gate>& gs, int n, const TileShape& ts);
// A group's gates gs (and diagonal runs) applied as planned by plan_group_run(gs),
// tile by tile when the state is larger than a tile. Tiles and chunks where a
// qubit still |0> (sv.zeros()) is set hold zeros and are skipped.
// With `want`, a group of copied tiles sums the probabilities asked for as its
// tiles go out (want->made).
void run_group(StateVector& sv, const std::vector<Gate>& gs, const GroupPlan& g, const TileShape& ts,
               Marginal* want = nullptr);
void run_group_diag(StateVector& sv, const std::vector<Gate>& gs, const std::vector<GroupDiag>& gd,
                    const TileShape& ts);
// The plan of the items, all gates, as one tile of a state of 2^n amplitudes
// when that takes no more passes over the state (one per chunked run) than
// the groups of tiles would (two per group); none otherwise. With chunk_cap,
// chunks of at most 2^chunk_cap for threads to share, whatever the passes.
std::optional<TilePlan> one_tile_plan(const std::vector<Item>& items, int n, index_t low_mask, int high_cap,
                                      vector_tiles::Isa isa, int chunk_cap = 0);
// Chunks each thread takes of a run when threads share a state of at most
// 2^kVecTileBits worked as one tile, where chunks of at least
// 2^kMinSharedChunkBits leave that many (smaller chunks take more runs).
// Only lists of at least kSharedWorkFactor times parallel_threshold amplitude-
// passes (a dense two-qubit gate counts four; 2^21 by default): shorter ones
// take about a quarter of a millisecond on one thread, and waking the threads
// costs about as much as they save. A state with fewer chunks than threads
// takes as many threads as chunks, from four chunks on (15 qubits).
constexpr int kSharedChunksPerThread = 4;
constexpr int kMinSharedChunkBits = 13;
constexpr index_t kSharedWorkFactor = 8;
// Runs one after another, the chunks of each shared among threads; chunks
// where a qubit still |0> (sv.zeros(), followed run by run) is set are skipped.
// Each run takes the threads its work is worth, at most max_threads. The last
// run sums the probabilities `want` asks for, where it can (want->made).
void run_one_tile(StateVector& sv, const TilePlan& plan, int max_threads = 1 << 30, Marginal* want = nullptr);

}  // namespace fusion
}  // namespace velqor
