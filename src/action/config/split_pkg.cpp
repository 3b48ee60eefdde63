// The package split: every image of the package file becomes a file of its own beside it.
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "fast_copy.h"
#include "file_facts.h"
#include "interrupt.h"
#include "output_file.h"
#include "profile.h"
#include "utils.h"

namespace {

constexpr uint32_t kCopyChunk = 102400;
// The copy runs in slices of whole chunks; an interruption is looked at
// between two slices.
constexpr uint32_t kCopySlice = 64 * kCopyChunk;
constexpr std::size_t kHeaderSize = 52;
constexpr std::size_t kFieldSize = 364;

struct FileCloser {
    void operator()(FILE *fp) const { std::fclose(fp); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

struct BlockFree {
    void operator()(uint8_t *p) const { xfree(p); }
};

uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

bool read_exact(FILE *fp, uint8_t *buf, std::size_t n) { return std::fread(buf, 1, n, fp) == n; }

// What the split takes from the file header.
struct PkgHeader {
    uint32_t imagenumber;
    uint16_t vt;
    uint16_t vtsize;
};

bool read_header(FILE *fp, PkgHeader &h) {
    std::array<uint8_t, kHeaderSize> raw{};
    if (!read_exact(fp, raw.data(), raw.size())) return false;
    h.imagenumber = le32(&raw[16]);
    h.vt = le16(&raw[28]);
    h.vtsize = le16(&raw[30]);
    return true;
}

// What the split takes from one field record; the texts are cut at their field width.
struct PkgImage {
    char name[65];
    uint32_t addr;
    uint32_t flashsize;
    uint32_t offset;
    uint32_t size;
    char type[17];
    uint16_t vt;
    uint16_t vtsize;
};

std::string_view bounded_text(const uint8_t *p, std::size_t width) {
    const char *s = reinterpret_cast<const char *>(p);
    return std::string_view(s, strnlen(s, width));
}

bool read_field(FILE *fp, PkgImage &img) {
    std::array<uint8_t, kFieldSize> raw{};
    if (!read_exact(fp, raw.data(), raw.size())) return false;
    cut_text(img.name, bounded_text(&raw[0], 64));
    img.addr = le32(&raw[64]);
    img.flashsize = le32(&raw[68]);
    img.offset = le32(&raw[72]);
    img.size = le32(&raw[76]);
    cut_text(img.type, bounded_text(&raw[336], 16));
    img.vt = le16(&raw[352]);
    img.vtsize = le16(&raw[354]);
    return true;
}

// A variant block is present only when both its count and its length are non-zero;
// the split only steps over it.
bool skip_variant_block(FILE *fp, uint16_t vt, uint16_t vtsize) {
    if (vt == 0 || vtsize == 0) return true;
    std::array<uint8_t, 4096> sink{};
    for (std::size_t left = vtsize; left > 0;) {
        const std::size_t n = left < sink.size() ? left : sink.size();
        if (!read_exact(fp, sink.data(), n)) return false;
        left -= n;
    }
    return true;
}

// One slice through the chunk buffer; gives the count that reached the file
// (whole chunks, and what a short write put there).
uint32_t buffered_copy(FILE *in, FILE *out, uint32_t size, uint8_t *buf) {
    uint32_t copied = 0;
    while (copied < size) {
        const uint32_t chunk = size - copied < kCopyChunk ? size - copied : kCopyChunk;
        if (std::fread(buf, 1, chunk, in) != chunk) break;
        const std::size_t written = std::fwrite(buf, 1, chunk, out);
        copied += static_cast<uint32_t>(written);
        if (written != chunk) break;
    }
    return copied;
}

struct CopyOutcome {
    uint32_t remain;   // not copied, the failed chunk included
    bool interrupted;  // stopped at the user's request: the file is no output
};

// Copies an image in whole chunks of kCopyChunk bytes, inside the kernel where
// it can, a slice at a time so that an interruption stops it promptly. After a
// short copy the new file keeps the whole chunks only.
CopyOutcome copy_image(FILE *in, FILE *out, uint32_t size) {
    std::unique_ptr<uint8_t, BlockFree> buf;  // only when the kernel cannot copy these files
    uint32_t copied = 0;
    while (copied < size) {
        if (interrupt_requested()) return {size - copied, true};
        const uint32_t slice = size - copied < kCopySlice ? size - copied : kCopySlice;
        uint32_t got = 0;
        if (!buf) {
            const std::optional<uint32_t> kernel = fast_copy(in, out, copied, slice);
            if (kernel) {
                got = *kernel;
            } else if (copied == 0) {
                buf.reset(static_cast<uint8_t *>(xmalloc(kCopyChunk)));
                continue;
            }
        } else {
            got = buffered_copy(in, out, slice, buf.get());
        }
        copied += got;
        if (got != slice) break;
    }
    if (copied == size) return {0, false};
    const uint32_t whole = copied - copied % kCopyChunk;
    // Cut only where bytes lie beyond the whole chunks: a needless cut costs
    // (ext4 writes a file cut to nothing back in full when it is closed).
    if (whole != copied && !truncate_file(out, whole)) return {size, false};
    return {size - whole, false};
}


// The files a split must not overwrite: the package itself, and every output
// it has written so far.
struct SplitOutputs {
    std::optional<stFileId> package;
    std::vector<stFileId> written;
};

SplitOutputs outputs_of_split(FILE *pkg) {
    SplitOutputs outs;
    stFileId id{};
    if (file_id_of(pkg, id)) outs.package = id;
    return outs;
}

// The reason, then the line scripts look for whenever an output is not written.
void refuse_output(const char *reason, const char *image, const char *binPath) {
    const std::string path = escape_controls(binPath);
    if (image != nullptr)
        LOG_ERROR("%s, image = %s, path = %s", reason, escape_controls(image).c_str(), path.c_str());
    else
        LOG_ERROR("%s, path = %s", reason, path.c_str());
    LOG_ERROR("File could not access or has no permission to handle, path = %s", path.c_str());
}

// Opens the output for the next image; false with the reason logged.
bool open_split_output(OutputFile &out, const char *binPath, const char *image, SplitOutputs &outs) {
    std::vector<stFileId> keep = outs.written;
    if (outs.package) keep.push_back(*outs.package);
    stFileId id{};
    switch (out.open(binPath, keep, id)) {
    case enOutputOpen::OPENED:
        outs.written.push_back(id);
        return true;
    case enOutputOpen::NOT_REGULAR:
        refuse_output("Output is a link or not a regular file", image, binPath);
        break;
    case enOutputOpen::FORBIDDEN:
        refuse_output(outs.package && id == *outs.package ? "Output would overwrite the package itself"
                                                          : "Output was already written by this split",
                      image, binPath);
        break;
    case enOutputOpen::FAILED:
        LOG_ERROR("File could not access or has no permission to handle, path = %s", escape_controls(binPath).c_str());
        break;
    }
    return false;
}

// generate_bin, within one split: `image` names the image in a refusal.
int32_t generate_split_output(FILE *fp, uint32_t size, const char *binPath, const char *image, SplitOutputs &outs) {
    if (!fp || !binPath) return -1;
    OutputFile out;
    if (!open_split_output(out, binPath, image, outs)) return -1;
    std::setvbuf(out.file(), nullptr, _IONBF, 0);  // each whole chunk is one write
    const CopyOutcome copy = copy_image(fp, out.file(), size);
    if (copy.interrupted) {
        out.discard();
        LOG_ERROR("Interrupted, output left as it was, path = %s", escape_controls(binPath).c_str());
        return -1;
    }
    // Complete or not, the file takes its final name. A close that reports a
    // write error fails the image too.
    const bool committed = out.commit();
    if (copy.remain > 0) {
        LOG_ERROR("Generate bin file fail, remain = %u", copy.remain);
        return -1;
    }
    if (!committed) {
        LOG_ERROR("Write bin file fail, path = %s", binPath);
        return -1;
    }
    return 0;
}


// The name becomes a file beside the package, so it must not leave that directory.
bool usable_name(std::string_view name) { return name.find_first_of("/\\:") == std::string_view::npos; }

// pkgPath up to its last '/' (only '/' separates), then "<name>.bin"; false when over 255 characters.
bool build_bin_path(std::string_view pkgPath, std::string_view name, char (&out)[PATH_LEN]) {
    const std::size_t slash = pkgPath.rfind('/');
    std::string path = slash == std::string_view::npos ? std::string() : std::string(pkgPath.substr(0, slash + 1));
    path.append(name).append(".bin");
    return copy_text(out, path);
}

int32_t split_images(FILE *fp, const PkgHeader &header, std::string_view pkgPath) {
    SplitOutputs outs = outputs_of_split(fp);
    for (uint32_t i = 0; i < header.imagenumber; ++i) {
        PkgImage img{};
        if (!read_field(fp, img)) return -1;
        LOG_INFO("image%d = %s, addr = 0x%x, size = %u, offset = %u, type = %s", static_cast<int>(i), img.name,
                 img.addr, img.flashsize, img.offset, img.type);
        if (!skip_variant_block(fp, img.vt, img.vtsize)) return -1;

        char binPath[PATH_LEN] = {};
        if (!usable_name(img.name) || !build_bin_path(pkgPath, img.name, binPath)) {
            LOG_ERROR("Generate %s file fail", img.name);
            return -1;
        }
        LOG_INFO("Generate  %s file path = %s", img.name, binPath);
        if (generate_split_output(fp, img.size, binPath, img.name, outs) != 0) {
            LOG_ERROR("Generate %s file fail", img.name);
            return -1;
        }
    }
    return 0;
}

// One image of a three-image package to its configured path; `what` names it in the messages.
int32_t generate_configured(FILE *pkg, uint32_t size, const char *path, const char *what, SplitOutputs &outs) {
    if (generate_split_output(pkg, size, path, what, outs) != 0) {
        LOG_ERROR("Generate %s file fail", what);
        return -1;
    }
    LOG_INFO("Generate %s file success", what);
    return 0;
}

}  // namespace

int32_t split_named_images(FILE *pkg, const stIniCfg &ini) {
    PkgHeader header{};
    if (!read_header(pkg, header)) return -1;
    if (!skip_variant_block(pkg, header.vt, header.vtsize)) return -1;
    return split_images(pkg, header, field_text(ini.pkgPath));
}

int32_t split_three_images(FILE *pkg, const stIniCfg &ini) {
    // The header and the first field record come in one read; the header's
    // image count and variant fields are not looked at.
    std::array<uint8_t, kHeaderSize + kFieldSize> first{};
    if (!read_exact(pkg, first.data(), first.size())) return -1;
    struct Target {
        const char *path;
        const char *what;
    };
    const Target targets[] = {
        {ini.blPath, "Bootload"},
        {ini.sysPath, "system"},
        {ini.cpSysPath, "cp_system"},
    };
    std::array<uint8_t, kFieldSize> field{};
    std::memcpy(field.data(), first.data() + kHeaderSize, kFieldSize);
    SplitOutputs outs = outputs_of_split(pkg);
    for (std::size_t i = 0; i < std::size(targets); ++i) {
        if (i > 0 && !read_exact(pkg, field.data(), field.size())) return -1;
        if (generate_configured(pkg, le32(&field[76]), targets[i].path, targets[i].what, outs) != 0) return -1;
    }
    LOG_INFO("Split pkg file action success");
    return 0;
}

int32_t action_split_pkg(stPrimCliCfg *priCfg) {
    LOG_INFO("Split pkg file action start");
    stIniCfg iniCfg{};
    if (!priCfg || load_ini_cfg(priCfg->cfgFile, &iniCfg) != 0) {
        LOG_ERROR("Ini file parse fail");
        return -1;
    }
    // A folder opens for reading on POSIX and would read as a package cut short.
    const bool regular = usable_as_regular_file(iniCfg.pkgPath);
    FilePtr pkg(regular ? std::fopen(iniCfg.pkgPath, "rb") : nullptr);
    if (!pkg) {
        LOG_ERROR("Open pkg file fail,path = %s", iniCfg.pkgPath);
        return -1;
    }
    // Unbuffered: the image data goes straight into the copy buffer, not through stdio's too.
    std::setvbuf(pkg.get(), nullptr, _IONBF, 0);
    return gDeliverable.splitPackage(pkg.get(), iniCfg);
}



int32_t generate_bin(FILE *fp, uint32_t size, const char *binPath) {
    SplitOutputs outs = outputs_of_split(fp);
    return generate_split_output(fp, size, binPath, nullptr, outs);
}
