// SHA-256 (FIPS 180-4).
#pragma once

#include <cstdint>

struct SHA256_CTX {
    uint8_t data[64];
    uint32_t datalen;
    uint64_t bitlen;
    uint32_t state[8];
};

void sha256_init(SHA256_CTX *ctx);
void sha256_update(SHA256_CTX *ctx, const uint8_t *data, uint32_t len);
void sha256_final(SHA256_CTX *ctx, uint8_t *hash);
void sha256_transform(SHA256_CTX *ctx, const uint8_t *data);
