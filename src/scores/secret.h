// Keys handed to clients once (a live game's, a player name's): 32 bytes from the kernel's
// cryptographic generator as 64 hex digits. The table keeps only their SHA-256 and compares
// a key sent back by its hash, in a time that does not tell where the hashes first differ.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvax::scores {

// A new key: 64 lower-case hex digits (256 random bits, getrandom). Throws std::runtime_error
// when the system gives no random bytes.
std::string new_key();

// Bytes from the kernel's cryptographic generator.
void random_bytes(void* out, std::size_t n);

// The SHA-256 of a key as stored, 64 lower-case hex digits.
std::string key_hash(std::string_view key);

// Equal texts of equal length, in a time that does not tell where they first differ.
bool same_in_constant_time(const std::string& a, const std::string& b);

// The KEY of an `Authorization: Bearer KEY` header; empty when there is none.
std::string bearer_key(std::string_view authorization);

}  // namespace quorvax::scores
