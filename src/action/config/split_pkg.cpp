// The package split: every image of the package file becomes a file of its own beside it.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "config.h"
#include "fast_copy.h"
#include "file_facts.h"
#include "file_ptr.h"
#include "interrupt.h"
#include "output_file.h"
#include "package_file.h"
#include "profile.h"
#include "utils.h"

namespace {

constexpr uint32_t COPY_CHUNK = 102400;
// The copy runs in slices of whole chunks; an interruption is looked at
// between two slices.
constexpr uint32_t COPY_SLICE = 64 * COPY_CHUNK;

struct BlockFree {
    void operator()(uint8_t *p) const { xfree(p); }
};

bool read_exact(FILE *fp, uint8_t *buf, std::size_t n) { return std::fread(buf, 1, n, fp) == n; }

// The records are taken as they lie in the file, whose numbers are little-endian.
static_assert(std::endian::native == std::endian::little);

// The next sizeof(Record) bytes of the package, into `rec`.
template <typename Record>
bool read_record(FILE *fp, Record &rec) {
    static_assert(std::is_trivially_copyable_v<Record>);
    return std::fread(&rec, sizeof rec, 1, fp) == 1;
}

// The file header and the first field record, which the three-image split
// takes in one read.
#pragma pack(push, 1)
struct PackageStart {
    stFileHeaderExt header;
    stFieldInfoExt first;
};
#pragma pack(pop)
static_assert(offsetof(PackageStart, first) == sizeof(stFileHeaderExt));
static_assert(sizeof(PackageStart) == sizeof(stFileHeaderExt) + sizeof(stFieldInfoExt));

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
        const uint32_t chunk = size - copied < COPY_CHUNK ? size - copied : COPY_CHUNK;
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

// Copies an image in whole chunks of COPY_CHUNK bytes, inside the kernel where
// it can, a slice at a time so that an interruption stops it promptly. After a
// short copy the new file keeps the whole chunks only.
CopyOutcome copy_image(FILE *in, FILE *out, uint32_t size) {
    std::unique_ptr<uint8_t, BlockFree> buf;  // only when the kernel cannot copy these files
    uint32_t copied = 0;
    while (copied < size) {
        if (interrupt_requested()) return {size - copied, true};
        const uint32_t slice = size - copied < COPY_SLICE ? size - copied : COPY_SLICE;
        uint32_t got = 0;
        if (!buf) {
            const std::optional<uint32_t> kernel = fast_copy(in, out, copied, slice);
            if (kernel) {
                got = *kernel;
            } else if (copied == 0) {
                buf.reset(static_cast<uint8_t *>(xmalloc(COPY_CHUNK)));
                continue;
            }
        } else {
            got = buffered_copy(in, out, slice, buf.get());
        }
        copied += got;
        if (got != slice) break;
    }
    if (copied == size) return {0, false};
    const uint32_t whole = copied - copied % COPY_CHUNK;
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
void refuse_output(const ActionContext &ctx, const char *reason, const char *image, const char *binPath) {
    if (image != nullptr)
        LOG_ERROR(ctx, "%s, image = %s, path = %s", reason, image, binPath);
    else
        LOG_ERROR(ctx, "%s, path = %s", reason, binPath);
    LOG_ERROR(ctx, "File could not access or has no permission to handle, path = %s", binPath);
}

// Opens the output for the next image; false with the reason logged.
bool open_split_output(const ActionContext &ctx, OutputFile &out, const char *binPath, const char *image,
                       SplitOutputs &outs) {
    std::vector<stFileId> keep = outs.written;
    if (outs.package) keep.push_back(*outs.package);
    stFileId id{};
    switch (out.open(binPath, keep, id)) {
    case enOutputOpen::OPENED:
        outs.written.push_back(id);
        return true;
    case enOutputOpen::NOT_REGULAR: refuse_output(ctx, "Output is a link or not a regular file", image, binPath); break;
    case enOutputOpen::FORBIDDEN:
        refuse_output(ctx,
                      outs.package && id == *outs.package ? "Output would overwrite the package itself"
                                                          : "Output was already written by this split",
                      image, binPath);
        break;
    case enOutputOpen::FAILED:
        LOG_ERROR(ctx, "File could not access or has no permission to handle, path = %s", binPath);
        break;
    }
    return false;
}

// generate_bin, within one split: `image` names the image in a refusal.
int32_t generate_split_output(const ActionContext &ctx, FILE *fp, uint32_t size, const char *binPath, const char *image,
                              SplitOutputs &outs) {
    if (!fp || !binPath) return -1;
    OutputFile out;
    if (!open_split_output(ctx, out, binPath, image, outs)) return fail_as(ctx.link, ErrorClass::OutputFile);
    std::setvbuf(out.file(), nullptr, _IONBF, 0);  // each whole chunk is one write
    const CopyOutcome copy = copy_image(fp, out.file(), size);
    if (copy.interrupted) {
        out.discard();
        LOG_ERROR(ctx, "Interrupted, output left as it was, path = %s", binPath);
        return -1;
    }
    // Complete or not, the file takes its final name. A close that reports a
    // write error fails the image too.
    const bool committed = out.commit();
    if (copy.remain > 0) {
        LOG_ERROR(ctx, "Generate bin file fail, remain = %u", copy.remain);
        return -1;
    }
    if (!committed) {
        LOG_ERROR(ctx, "Write bin file fail, path = %s", binPath);
        return fail_as(ctx.link, ErrorClass::OutputFile);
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

int32_t split_images(const ActionContext &ctx, FILE *fp, uint32_t imagenumber, std::string_view pkgPath) {
    SplitOutputs outs = outputs_of_split(fp);
    for (uint32_t i = 0; i < imagenumber; ++i) {
        stFieldInfoExt field{};
        if (!read_record(fp, field)) return -1;
        const std::string name(field_text(field.name));
        const std::string type(field_text(field.type));
        LOG_INFO(ctx, "image%d = %s, addr = 0x%x, size = %u, offset = %u, type = %s", static_cast<int>(i), name.c_str(),
                 field.addr, field.flashsize, field.offset, type.c_str());
        if (!skip_variant_block(fp, field.vt, field.vtsize)) return -1;

        char binPath[PATH_LEN] = {};
        if (!usable_name(name) || !build_bin_path(pkgPath, name, binPath)) {
            LOG_ERROR(ctx, "Generate %s file fail", name.c_str());
            return -1;
        }
        LOG_INFO(ctx, "Generate  %s file path = %s", name.c_str(), binPath);
        if (generate_split_output(ctx, fp, field.size, binPath, name.c_str(), outs) != 0) {
            LOG_ERROR(ctx, "Generate %s file fail", name.c_str());
            return -1;
        }
    }
    return 0;
}

// One image of a three-image package to its configured path; `what` names it in the messages.
int32_t generate_configured(const ActionContext &ctx, FILE *pkg, uint32_t size, const char *path, const char *what,
                            SplitOutputs &outs) {
    if (generate_split_output(ctx, pkg, size, path, what, outs) != 0) {
        LOG_ERROR(ctx, "Generate %s file fail", what);
        return -1;
    }
    LOG_INFO(ctx, "Generate %s file success", what);
    return 0;
}

}  // namespace

int32_t split_named_images(const ActionContext &ctx, FILE *pkg, const stIniCfg &ini) {
    stFileHeaderExt header{};
    if (!read_record(pkg, header)) return -1;
    if (!skip_variant_block(pkg, header.vt, header.vtsize)) return -1;
    return split_images(ctx, pkg, header.imagenumber, field_text(ini.pkgPath));
}

int32_t split_three_images(const ActionContext &ctx, FILE *pkg, const stIniCfg &ini) {
    // The header's image count and variant fields are not looked at.
    PackageStart start{};
    if (!read_record(pkg, start)) return -1;
    struct Target {
        const char *path;
        const char *what;
    };
    const Target targets[] = {
        {ini.blPath, "Bootload"},
        {ini.sysPath, "system"},
        {ini.cpSysPath, "cp_system"},
    };
    stFieldInfoExt field = start.first;
    SplitOutputs outs = outputs_of_split(pkg);
    for (std::size_t i = 0; i < std::size(targets); ++i) {
        if (i > 0 && !read_record(pkg, field)) return -1;
        if (generate_configured(ctx, pkg, field.size, targets[i].path, targets[i].what, outs) != 0) return -1;
    }
    LOG_INFO(ctx, "Split pkg file action success");
    return 0;
}

int32_t action_split_pkg(const ActionContext &ctx, stPrimCliCfg *priCfg) {
    LOG_INFO(ctx, "Split pkg file action start");
    report_progress(ctx.link, ProgressStage::Split);
    stIniCfg iniCfg{};
    if (!priCfg || load_ini_cfg(ctx, priCfg->cfgFile, &iniCfg) != 0) {
        LOG_ERROR(ctx, "Ini file parse fail");
        return fail_as(ctx.link, ErrorClass::Config);
    }
    // A folder opens for reading on POSIX and would read as a package cut short.
    const bool regular = usable_as_regular_file(ctx.link.log, iniCfg.pkgPath);
    FilePtr pkg = regular ? open_file(iniCfg.pkgPath, "rb") : FilePtr();
    if (!pkg) {
        LOG_ERROR(ctx, "Open pkg file fail,path = %s", iniCfg.pkgPath);
        return fail_as(ctx.link, ErrorClass::ImageFile);
    }
    // Unbuffered: the image data goes straight into the copy buffer, not through stdio's too.
    std::setvbuf(pkg.get(), nullptr, _IONBF, 0);
    // What the outputs have not claimed is the package's: cut short or not in its form.
    if (ctx.profile.splitPackage(ctx, pkg.get(), iniCfg) != 0) return fail_as(ctx.link, ErrorClass::ImageFile);
    return 0;
}

int32_t generate_bin(const ActionContext &ctx, FILE *fp, uint32_t size, const char *binPath) {
    SplitOutputs outs = outputs_of_split(fp);
    return generate_split_output(ctx, fp, size, binPath, nullptr, outs);
}
