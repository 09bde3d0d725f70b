#include "scores/secret.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

#include "script/sha256.h"

namespace quorvax::scores {

void random_bytes(void* out, std::size_t n) {
    auto* p = static_cast<unsigned char*>(out);
    while (n > 0) {
        const ssize_t got = ::getrandom(p, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("no random bytes from the system");
        }
        p += got;
        n -= static_cast<std::size_t>(got);
    }
}

std::string new_key() {
    static const char digits[] = "0123456789abcdef";
    unsigned char key[32];
    random_bytes(key, sizeof key);
    std::string out;
    for (const unsigned char b : key) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string key_hash(std::string_view key) { return script::sha256_hex(key); }

bool same_in_constant_time(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string bearer_key(std::string_view authorization) {
    constexpr std::string_view bearer = "Bearer ";
    if (authorization.size() <= bearer.size() || authorization.substr(0, bearer.size()) != bearer) return {};
    return std::string(authorization.substr(bearer.size()));
}

}  // namespace quorvax::scores
