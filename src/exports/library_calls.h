// The six calls behind Tessaline's exports, with the port each call runs on
// made by `makePort`: the exports hand in the platform's serial port, the
// fuzz target a fake one.
#pragma once

#include <cstdint>
#include <memory>

#include "port.h"
#include "utils.h"

namespace tessaline {

using PortMaker = std::unique_ptr<Port> (*)(LogSink &log);

int32_t download(PortMaker makePort, const char *port, const char *cfgFile, const char *imageType, unsigned char skip,
                 unsigned char reset);
int32_t erase(PortMaker makePort, const char *port, const char *cfgFile, uint32_t addr, uint32_t len,
              unsigned char eraseType, unsigned char skip);
int32_t readmem(PortMaker makePort, const char *port, const char *cfgFile, uint32_t addr, uint32_t len,
                const char *path, unsigned char skip);
int32_t split_pkg(PortMaker makePort, const char *cfgFile);
int32_t erase_list(PortMaker makePort, const char *port, const char *cfgFile, unsigned char all, unsigned char nvm,
                   unsigned char cal);
int32_t download_list(PortMaker makePort, const char *port, const char *cfgFile, unsigned char skip,
                      unsigned char reset, unsigned char bl, unsigned char ap, unsigned char cp, unsigned char ff);

}  // namespace tessaline
