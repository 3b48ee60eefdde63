// Fuzz target: the library's six calls with texts, numbers and flags from
// the input (null and over-long texts included), over the library's profile,
// each handed a fake port as the exports hand in the serial port.
// The actions behind them fail fast: the configuration is the prepared one
// (an agent file, a layout with ranges, a package path that does not exist)
// or a path under a folder that does not exist, and the fake port has no
// device, so every open fails. Besides the sanitizers: no call reports
// success, and a port that is opened is the one that was passed.
#include <cstring>
#include <string>

#include "fake_port.h"
#include "fuzz_support.h"
#include "library_calls.h"

namespace {

using fz::Input;

constexpr const char *kMissingDir = "/nonexistent-quillo-fuzz/";

void expect(bool ok, const char *what) {
    if (!ok) fz::finding("%s", what);
}

// A text argument: null, over-long (256 characters or more), or from the input.
struct Text {
    bool null = false;
    std::string s;
    const char *c_str() const { return null ? nullptr : s.c_str(); }
};

Text text_arg(Input &in, const std::string &prefix, std::size_t max) {
    Text t;
    const uint8_t c = in.u8();
    if (c % 16 == 0) {
        t.null = true;
    } else if (c % 16 == 1) {
        t.s = prefix + std::string(256 + in.u8(), 'A');
    } else {
        t.s = prefix + in.text(max);
    }
    return t;
}

Text cfg_arg(Input &in) {
    const uint8_t c = in.u8();
    if (c % 4 == 0) return text_arg(in, kMissingDir, 200);
    return Text{false, fz::work_file("cfg.ini")};
}

int32_t call(Input &in, Text &port) {
    const uint8_t which = in.u8() % 6;
    port = text_arg(in, "", 255);
    const Text cfg = cfg_arg(in);
    const unsigned char a = in.u8(), b = in.u8(), c = in.u8(), d = in.u8();
    const tessaline::PortMaker fake = fz::new_fake_port;
    switch (which) {
    case 0: {
        const Text type = text_arg(in, "", 12);
        return tessaline::download(fake, port.c_str(), cfg.c_str(), type.c_str(), a, b);
    }
    case 1: return tessaline::erase(fake, port.c_str(), cfg.c_str(), in.u32(), in.u32(), a, b);
    case 2: {
        const uint32_t addr = in.u32(), len = in.u32();
        const Text path = text_arg(in, kMissingDir, 255);
        return tessaline::readmem(fake, port.c_str(), cfg.c_str(), addr, len, path.c_str(), a);
    }
    case 3: return tessaline::split_pkg(fake, cfg.c_str());
    case 4: return tessaline::erase_list(fake, port.c_str(), cfg.c_str(), a, b, c);
    default: return tessaline::download_list(fake, port.c_str(), cfg.c_str(), a, b, c, d, in.u8(), in.u8());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fz::quiet_log();
    fz::write_file(fz::work_file("ag.bin"), std::string(64, '\x5A'));
    fz::write_file(fz::work_file("layout.json"),
                   R"({"ap_flash_addr": "0", "ap_flash_length": "20000", "cp_flash_addr": "80000000",
  "cp_flash_length": "1000",
  "erallum": [{"begin": "1000", "length": "100", "offst_flag": "0", "stor_type": "ap_flash"}],
  "fs": {"begin": "3000", "length": "300"}, "fraw": {"begin": "4000", "length": "400"},
  "cal": [{"begin": "5000", "length": "10", "offst_flag": "1", "stor_type": "cp_flash"}]})");
    fz::write_file(fz::work_file("cfg.ini"), "[agentboot]\nagpath = " + fz::work_file("ag.bin") +
                                                 "\n[storage_cfg]\nformat_path = " + fz::work_file("layout.json") +
                                                 "\n[package_info]\npkgpath = " + fz::work_file("missing.pkg") +
                                                 "\n[system]\nsyspath = " + fz::work_file("ag.bin") + "\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    Input in(data, size);
    fz::device_reset(fz::DeviceMode::Absent);
    Text port;
    const int32_t rc = call(in, port);
    expect(rc == -1, "an export reported success although no port opens");
    for (const std::string &opened : fz::device_truth().openedPorts)
        expect(!port.null && opened == port.c_str(), "an export opened another port than it was given");
    return 0;
}
