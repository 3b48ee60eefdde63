// One-shot SHA-256 over a buffer.
#include "sha256.h"
#include "utils.h"

void sha256_calc(const uint8_t *data, uint32_t length, uint8_t *hashBuf) {
    // Nothing to digest: the caller's buffer stays as it was.
    if (data == nullptr || hashBuf == nullptr || length == 0) return;
    SHA256_CTX ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, data, length);
    sha256_final(&ctx, hashBuf);
}
