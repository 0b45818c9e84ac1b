// The check values of the 32-bit Windows build, under wine: every SHA-1 path
// this CPU runs against the portable one, the published digests and the
// system's own SHA-1 (CryptoAPI), and the folded CRCs against their
// definitions. The same checks as the unit tests'; a path the CPU cannot run
// is skipped with a line.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>

#include "check_value_paths.h"

namespace {
std::array<uint8_t, SHA1_DIGEST_SIZE> system_sha1(const uint8_t* data, size_t length) {
    std::array<uint8_t, SHA1_DIGEST_SIZE> digest{};
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    DWORD size = static_cast<DWORD>(digest.size());
    if (CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
        if (CryptCreateHash(provider, CALG_SHA1, 0, 0, &hash)) {
            CryptHashData(hash, data, static_cast<DWORD>(length), 0);
            CryptGetHashParam(hash, HP_HASHVAL, digest.data(), &size, 0);
            CryptDestroyHash(hash);
        }
        CryptReleaseContext(provider, 0);
    }
    return digest;
}

int report(const char* what, const std::vector<std::string>& faults) {
    for (const std::string& fault : faults) std::printf("FAIL %s: %s\n", what, fault.c_str());
    if (faults.empty()) std::printf("PASS %s\n", what);
    return faults.empty() ? 0 : 1;
}
}  // namespace

int main() {
    int failed = 0;
    for (Sha1Path path : SHA1_PATHS) {
        std::string what = std::string("SHA-1 ") + sha1_path_name(path) + " path";
        if (!sha1_path_supported(path)) {
            std::printf("SKIP %s: this CPU cannot run it\n", what.c_str());
            continue;
        }
        failed |= report(what.c_str(), sha1_path_faults(path, system_sha1));
    }
    failed |= report("CRCs on the fast path", crc_path_faults());
    checksums_allow_fast_paths(false);
    failed |= report("CRCs on the table path", crc_path_faults());
    std::printf("CHECK VALUES DONE\n");
    return failed;
}
