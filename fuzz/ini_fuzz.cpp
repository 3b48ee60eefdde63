// Fuzz target: the INI configuration load (Quillo's table of all 42 keys) on
// a file of the input's bytes. Besides the sanitizers: the load gives 0 or -1
// (a value it refuses fails it), and after a load that succeeded every text
// field is terminated within its width and the lookups can use the record.
#include <cstring>

#include "config.h"
#include "fake_port.h"
#include "fuzz_support.h"
#include "global_def.h"
#include "profile.h"

namespace {

template <std::size_t N>
void expect_terminated(const char (&field)[N], const char *name) {
    if (std::memchr(field, '\0', N) == nullptr) fz::finding("INI field %s is not terminated", name);
}

#define EXPECT_TERMINATED(cfg, field) expect_terminated(cfg.field, #field)

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fz::quiet_log();
    fz::work_dir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    const std::string path = fz::work_file("cfg.ini");
    fz::write_file(path, data, size);
    stIniCfg cfg;
    std::memset(&cfg, 0xA5, sizeof cfg);  // the load must clear whatever was there
    const int32_t rc = load_ini_cfg(fz::quillo_ctx(), path.c_str(), &cfg);
    if (rc != 0 && rc != -1) fz::finding("the load gave %d", rc);
    if (rc != 0) return 0;
    EXPECT_TERMINATED(cfg, rstAtCmd);
    EXPECT_TERMINATED(cfg, formatPath);
    EXPECT_TERMINATED(cfg, pkgPath);
    EXPECT_TERMINATED(cfg, agPath);
    EXPECT_TERMINATED(cfg, blPath);
    EXPECT_TERMINATED(cfg, sysPath);
    EXPECT_TERMINATED(cfg, cpSysPath);
    EXPECT_TERMINATED(cfg, cpSysStorType);
    EXPECT_TERMINATED(cfg, flexF0Path);
    EXPECT_TERMINATED(cfg, flexF0StorType);
    EXPECT_TERMINATED(cfg, otherF1Path);
    EXPECT_TERMINATED(cfg, otherF1StorType);
    EXPECT_TERMINATED(cfg, otherF2Path);
    EXPECT_TERMINATED(cfg, otherF2StorType);
    EXPECT_TERMINATED(cfg, otherF3Path);
    EXPECT_TERMINATED(cfg, otherF3StorType);
    EXPECT_TERMINATED(cfg, otherF4Path);
    EXPECT_TERMINATED(cfg, otherF4StorType);
    EXPECT_TERMINATED(cfg, otherF5Path);
    EXPECT_TERMINATED(cfg, otherF5StorType);
    // The text fields must hold what a later lookup hands on: a path, a storage name.
    (void)getStoreType(cfg.cpSysStorType);
    for (const stImageTypeInfo &row : gImage_type_info) {
        (void)get_img_path(gQuillo_profile, row.type, &cfg);
        (void)get_storage_type(gQuillo_profile, row.type, &cfg);
    }
    return 0;
}
