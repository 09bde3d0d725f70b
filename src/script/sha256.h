// SHA-256 (FIPS 180-4), fed in pieces: the score table names a ranked game by the digest of
// what decided it. Self-contained, so the check of a recording needs no crypto library where
// the server itself is not built. On x86-64 processors with the SHA extensions the blocks go
// through them, several times faster; elsewhere through plain C++.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvax::script {

class Sha256 {
public:
    // Which code hashes the blocks: the fastest the processor has, or plain C++ (for tests
    // that hold both to the same digests).
    enum class Engine : std::uint8_t { best, portable };

    explicit Sha256(Engine engine = Engine::best);

    void update(const void* data, std::size_t size);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

    // The digest of everything fed so far; the hasher then starts afresh.
    std::array<std::uint8_t, 32> finish();
    // The same as 64 lower-case hex digits.
    std::string finish_hex();

private:
    void blocks(const std::uint8_t* p, std::size_t count);

    bool extensions_;
    std::array<std::uint32_t, 8> h_;
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t used_ = 0;       // bytes waiting in buffer_
    std::uint64_t length_ = 0;   // bytes fed in all
};

std::string sha256_hex(std::string_view bytes);

}  // namespace quorvax::script
