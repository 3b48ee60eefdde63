// Fuzz target: the package split on a package of the input's bytes (variant
// blocks and sizes beyond the file included), in a private folder. The first
// byte picks Quillo's split of named images (action_split_pkg, the package
// named by the configuration) or the library's split of three images to
// configured paths (split_three_images). Besides the sanitizers, the outcome
// is held against an independent walk of the package: a split that reports
// success had every record and every image's data inside the file, and each
// output holds exactly its image's bytes; a well-formed package with
// distinct, usable names splits.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "fake_port.h"
#include "fuzz_support.h"
#include "global_def.h"
#include "utils.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr std::size_t kHeader = 52;
constexpr std::size_t kField = 364;

uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void expect(bool ok, const char *what) {
    if (!ok) fz::finding("%s", what);
}

struct RefImage {
    std::string name;
    std::size_t offset;
    uint32_t size;
};

// The package as the split must read it; false when a record or data runs past the end.
bool walk_named(const Bytes &b, std::vector<RefImage> &images) {
    if (b.size() < kHeader) return false;
    std::size_t pos = kHeader;
    if (le16(&b[28]) != 0 && le16(&b[30]) != 0) pos += le16(&b[30]);
    if (pos > b.size()) return false;
    const uint32_t count = le32(&b[16]);
    for (uint32_t i = 0; i < count; ++i) {
        if (pos > b.size() || b.size() - pos < kField) return false;
        const uint8_t *f = &b[pos];
        RefImage img{std::string(reinterpret_cast<const char *>(f), strnlen(reinterpret_cast<const char *>(f), 64)),
                     0, le32(f + 76)};
        pos += kField;
        if (le16(f + 352) != 0 && le16(f + 354) != 0) pos += le16(f + 354);
        if (pos > b.size() || b.size() - pos < img.size) return false;
        img.offset = pos;
        pos += img.size;
        images.push_back(img);
    }
    return true;
}

bool walk_three(const Bytes &b, std::vector<RefImage> &images) {
    std::size_t pos = kHeader;
    for (int i = 0; i < 3; ++i) {
        if (b.size() < pos || b.size() - pos < kField) return false;
        const uint32_t size = le32(&b[pos + 76]);
        pos += kField;
        if (b.size() - pos < size) return false;
        images.push_back({"", pos, size});
        pos += size;
    }
    return true;
}

void expect_output(const std::string &path, const Bytes &pkg, const RefImage &img) {
    Bytes got;
    expect(fz::read_file(path, got), "split reported success without an output file");
    expect(got.size() == img.size && std::equal(got.begin(), got.end(), pkg.begin() + static_cast<long>(img.offset)),
           "split output differs from the image's bytes");
}

bool usable(const std::string &name) { return !name.empty() && name.find_first_of("/\\:") == std::string::npos; }

void split_named(const Bytes &pkg) {
    stPrimCliCfg request{};
    cut_text(request.cfgFile, fz::work_file("cfg.ini"));
    const int32_t rc = action_split_pkg(fz::quillo_ctx(), &request);
    std::vector<RefImage> images;
    const bool whole = walk_named(pkg, images);
    std::map<std::string, const RefImage *> last;
    bool distinct_usable = true;
    for (const RefImage &img : images) {
        distinct_usable = distinct_usable && usable(img.name) && last.count(img.name) == 0;
        last[img.name] = &img;
    }
    if (whole && distinct_usable) expect(rc == 0, "split of a whole package with distinct names failed");
    if (rc != 0) return;
    expect(whole, "split reported success for a package that runs past its end");
    for (const auto &[name, img] : last) expect_output(fz::work_file(name + ".bin"), pkg, *img);
}

void split_three(const Bytes &pkg) {
    stIniCfg ini{};
    cut_text(ini.pkgPath, fz::work_file("fw.pkg"));
    cut_text(ini.blPath, fz::work_file("bl.bin"));
    cut_text(ini.sysPath, fz::work_file("sys.bin"));
    cut_text(ini.cpSysPath, fz::work_file("cp.bin"));
    FILE *fp = std::fopen(ini.pkgPath, "rb");
    if (!fp) fz::finding("cannot open the package");
    std::setvbuf(fp, nullptr, _IONBF, 0);
    const int32_t rc = split_three_images(fz::tessaline_ctx(), fp, ini);
    std::fclose(fp);
    std::vector<RefImage> images;
    const bool whole = walk_three(pkg, images);
    if (whole) expect(rc == 0, "split of a whole three-image package failed");
    if (rc != 0) return;
    expect(whole, "three-image split reported success for a package that runs past its end");
    const char *paths[] = {ini.blPath, ini.sysPath, ini.cpSysPath};
    for (int i = 0; i < 3; ++i) expect_output(paths[i], pkg, images[i]);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fz::quiet_log();
    fz::write_file(fz::work_file("cfg.ini"), "[package_info]\npkgpath = " + fz::work_file("fw.pkg") + "\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    const Bytes pkg(data + 1, data + size);
    fz::write_file(fz::work_file("fw.pkg"), pkg.data(), pkg.size());
    if (data[0] & 1)
        split_three(pkg);
    else
        split_named(pkg);
    fz::clear_work_dir({"cfg.ini", "fw.pkg"});
    return 0;
}
