// What the station's end-to-end tests share: simulated devices in folders of
// their own, the station run to its end or started in the background, and
// waits on the lines of a file being written.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "record_rows.h"
#include "robustness_support.h"

namespace st {

using Strings = std::vector<std::string>;
using rb::Clock;

class StationTest : public e2e::DeviceTest {
protected:
    void SetUp() override {
        e2e::DeviceTest::SetUp();
        // A silent device gives up within a few seconds.
        ini_.set("control", "uart_timeout", "10");
    }

    // A device in a folder of its own; kept until the test ends.
    qt::SimDevice &device(const Strings &args = {}) {
        const std::string folder = dir_.file("dev" + std::to_string(devices_.size()));
        qt::fs::create_directories(folder);
        devices_.push_back(std::make_unique<qt::SimDevice>(folder, args));
        return *devices_.back();
    }

    qt::RunResult station(const Strings &args) { return qt::run_program(QUILLO_STATION_BIN, args); }

    // True once `file` holds `text` `count` times; waited for on inotify.
    static bool wait_for_lines(const rb::FolderWatch &watch, const std::string &file, const std::string &text,
                               std::size_t count = 1, std::chrono::seconds within = std::chrono::seconds(60)) {
        return watch.wait_until(
            [&] {
                const std::string all = qt::read_text(file);
                std::size_t n = 0;
                for (std::size_t at = 0; (at = all.find(text, at)) != std::string::npos; at += text.size()) ++n;
                return n >= count;
            },
            Clock::now() + within);
    }

    std::vector<std::unique_ptr<qt::SimDevice>> devices_;
};

}  // namespace st
