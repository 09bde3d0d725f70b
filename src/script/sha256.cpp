/*
 * Computes SHA-256 incrementally. update collects input into 64-byte blocks and passes whole
 * blocks to blocks. blocks sends them either to the portable compressor or to the SHA-instruction
 * routine; that choice is fixed once in the constructor and is only possible on x86-64 GCC/Clang
 * builds. finish appends the padding through update itself, so padding goes through the same
 * buffering as data. It then writes the eight state words out big-endian and resets the hasher for
 * reuse.
 */
#include "script/sha256.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
// The macro only means the intrinsics can be compiled; whether they run is still decided per
// process by has_extensions.
#define QUORVAX_SHA_EXTENSIONS 1
#endif

namespace quorvax::script {

namespace {

// The state every message starts from; finish copies it back so one hasher can hash message after
// message.
constexpr std::array<std::uint32_t, 8> initial = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// One constant per round, indexed by round number; extension_blocks also loads them four at a time
// as vectors, so they must stay contiguous and in round order.
constexpr std::uint32_t k[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must be between 1 and 31, since n = 0 would shift by 32, which is undefined; every call here
// passes 2 to 25.
constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Compresses one block into state; p must point at 64 readable bytes.
void portable_block(std::array<std::uint32_t, 8>& state, const std::uint8_t* p) {
    std::uint32_t w[64];
    // Words are read big-endian whatever the host order: bytes 01 02 03 04 give 0x01020304.
    for (int i = 0; i < 16; ++i)
        w[i] = std::uint32_t{p[4 * i]} << 24 | std::uint32_t{p[4 * i + 1]} << 16 |
               std::uint32_t{p[4 * i + 2]} << 8 | std::uint32_t{p[4 * i + 3]};
    // Expands the 16 block words to the 64-word schedule, each new word mixed from four earlier
    // ones.
    for (int i = 16; i < 64; ++i) {
        const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t v[8];
    for (int i = 0; i < 8; ++i) v[i] = state[i];
    // Eight rounds a pass, each naming the working variables one place on, so that none is
    // copied from round to round.
    const auto round = [&](int a, int b, int c, int d, int e, int f, int g, int h, int i) {
        const std::uint32_t t1 = v[h] + (rotr(v[e], 6) ^ rotr(v[e], 11) ^ rotr(v[e], 25)) +
                                 ((v[e] & v[f]) ^ (~v[e] & v[g])) + k[i] + w[i];
        const std::uint32_t t2 = (rotr(v[a], 2) ^ rotr(v[a], 13) ^ rotr(v[a], 22)) +
                                 ((v[a] & v[b]) ^ (v[a] & v[c]) ^ (v[b] & v[c]));
        v[d] += t1;
        v[h] = t1 + t2;
    };
    for (int i = 0; i < 64; i += 8) {
        // In each round slot d gains t1 and becomes the new e, and slot h becomes the new a. Round
        // 0 writes slots 3 and 7, so round 1 names 7 as a and 3 as e. After eight rounds the names
        // are back where they began, so 64 rounds split evenly into passes.
        round(0, 1, 2, 3, 4, 5, 6, 7, i);
        round(7, 0, 1, 2, 3, 4, 5, 6, i + 1);
        round(6, 7, 0, 1, 2, 3, 4, 5, i + 2);
        round(5, 6, 7, 0, 1, 2, 3, 4, i + 3);
        round(4, 5, 6, 7, 0, 1, 2, 3, i + 4);
        round(3, 4, 5, 6, 7, 0, 1, 2, i + 5);
        round(2, 3, 4, 5, 6, 7, 0, 1, i + 6);
        round(1, 2, 3, 4, 5, 6, 7, 0, i + 7);
    }
    // Feed-forward: the compressed values are added to the incoming state, wrapping modulo 2^32.
    for (int i = 0; i < 8; ++i) state[i] += v[i];
}


#ifdef QUORVAX_SHA_EXTENSIONS
bool has_extensions() {
    // The function-local static runs the CPUID probe once per process, with thread-safe
    // initialisation; either leaf being unavailable gives false.
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
        const bool ssse3 = (c & (1u << 9)) != 0, sse41 = (c & (1u << 19)) != 0;
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
        return ssse3 && sse41 && (b & (1u << 29)) != 0;
    }();
    return has;
}

// The blocks through SHA256RNDS2, SHA256MSG1 and SHA256MSG2: the state is kept as the
// instructions want it (ABEF and CDGH), each group of four rounds takes its four message
// words, and the schedule's words are made four at a time as the rounds go.
__attribute__((target("sha,sse4.1,ssse3"))) void extension_blocks(std::uint32_t* state,
                                                                  const std::uint8_t* p,
                                                                  std::size_t count) {
    // Shuffle mask applied to each 16 loaded message bytes, the counterpart of the big-endian word
    // assembly in portable_block.
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    tmp = _mm_shuffle_epi32(tmp, 0xB1);            // CDAB
    state1 = _mm_shuffle_epi32(state1, 0x1B);      // EFGH
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);  // ABEF
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);   // CDGH
    // The state stays in registers across all count blocks and is stored once at the end; with
    // count 0 the loop is skipped and the shuffles below put the words back unchanged.
    for (; count > 0; --count, p += 64) {
        const __m128i abef = state0, cdgh = state1;
        __m128i m[4];
        // Each g covers rounds 4g to 4g+3: the first rnds2 uses the low two words of msg, the 0x0E
        // shuffle moves the high two down for the second, and 16 groups make 64 rounds.
        for (int g = 0; g < 16; ++g) {
            const auto load = [](const void* at) {
                return _mm_loadu_si128(static_cast<const __m128i*>(at));
            };
            // m is a ring of four registers indexed g & 3; only groups 0 to 3 come straight from
            // the block, and later groups reuse registers the schedule code has refilled.
            if (g < 4) m[g] = _mm_shuffle_epi8(load(p + 16 * g), byte_swap);
            __m128i msg = _mm_add_epi32(m[g & 3], load(k + 4 * g));
            state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
            if (g >= 3 && g <= 14) {
                // Words 4(g+1) .. 4(g+1)+3 of the schedule, from the part begun three groups ago.
                const __m128i w =
                    _mm_add_epi32(m[(g + 1) & 3], _mm_alignr_epi8(m[g & 3], m[(g - 1) & 3], 4));
                m[(g + 1) & 3] = _mm_sha256msg2_epu32(w, m[g & 3]);
            }
            msg = _mm_shuffle_epi32(msg, 0x0E);
            state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
            // msg1 turns the register holding group g-1 into the partial words of group g+3. For
            // example, at g = 1 m[0] is started as group 4 and completed at g = 3; g stops at 12
            // because group 15 is the last needed.
            if (g >= 1 && g <= 12) m[(g - 1) & 3] = _mm_sha256msg1_epu32(m[(g - 1) & 3], m[g & 3]);
        }
        // Feed-forward for this block, matching the final loop of portable_block.
        state0 = _mm_add_epi32(state0, abef);
        state1 = _mm_add_epi32(state1, cdgh);
    }
    tmp = _mm_shuffle_epi32(state0, 0x1B);         // FEBA
    state1 = _mm_shuffle_epi32(state1, 0xB1);      // DCHG
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);   // DCBA
    state1 = _mm_alignr_epi8(state1, tmp, 8);      // HGFE
    // The stores put the eight words back in ordinary h_ order, so the portable path and finish
    // read them unchanged.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), state1);
}
#endif

}  // namespace

// Engine::portable forces plain C++ even where the instructions exist; builds without the
// intrinsics ignore engine.
Sha256::Sha256(Engine engine) : h_(initial) {
#ifdef QUORVAX_SHA_EXTENSIONS
    extensions_ = engine == Engine::best && has_extensions();
#else
    (void)engine;
    extensions_ = false;
#endif
}

void Sha256::blocks(const std::uint8_t* p, std::size_t count) {
#ifdef QUORVAX_SHA_EXTENSIONS
    if (extensions_) {
        extension_blocks(h_.data(), p, count);
        return;
    }
#endif
    for (; count > 0; --count, p += 64) portable_block(h_, p);
}


// Three steps: top up a partly filled buffer, hash whole blocks straight from the caller's memory,
// then keep the remainder. For example, with used_ = 10 and size = 100, 54 bytes complete one
// block, and the last 46 bytes are buffered with used_ = 46.
void Sha256::update(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    length_ += size;
    if (used_ > 0) {
        const std::size_t n = std::min(size, buffer_.size() - used_);
        std::memcpy(buffer_.data() + used_, p, n);
        used_ += n;
        p += n;
        size -= n;
        // The input did not fill the buffer, so everything has already been consumed.
        if (used_ < buffer_.size()) return;
        blocks(buffer_.data(), 1);
        used_ = 0;
    }
    blocks(p, size / 64);
    p += size / 64 * 64;
    size %= 64;
    if (size > 0) std::memcpy(buffer_.data(), p, size);
    used_ = size;
}

std::array<std::uint8_t, 32> Sha256::finish() {
    // The bit count is taken before the padding, because the padding's own update calls add to
    // length_; "abc" gives 24.
    const std::uint64_t bits = length_ * 8;
    const std::uint8_t one = 0x80;
    update(&one, 1);
    const std::uint8_t zero = 0;
    while (used_ != 56) update(&zero, 1);
    std::uint8_t tail[8];
    // The length fills the block's last 8 bytes big-endian, so this update hashes the final block
    // and leaves used_ at 0.
    for (int i = 0; i < 8; ++i) tail[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    update(tail, 8);
    std::array<std::uint8_t, 32> digest;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<std::uint8_t>(h_[i] >> (24 - 8 * j));
    // The reset makes a later update start a new message.
    h_ = initial;
    used_ = 0;
    length_ = 0;
    return digest;
}

// Calls finish, so it also resets the hasher; each byte gives its high nibble first, so 0xa5
// becomes "a5".
std::string Sha256::finish_hex() {
    static const char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    for (const std::uint8_t byte : finish()) {
        text += hex[byte >> 4];
        text += hex[byte & 0xF];
    }
    return text;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 hasher;
    hasher.update(bytes);
    return hasher.finish_hex();
}

}  // namespace quorvax::script
