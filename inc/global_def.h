// Every shared record, table and enumeration of Quillo and Tessaline, each
// group in its owner's header; including this one brings in them all.
#pragma once

#include "cli_actions.h"     // stAction: Quillo's action table
#include "config_records.h"  // stIniCfg, the image-type and erase-area tables
#include "enums.h"           // the enumerations every group shares
#include "field_widths.h"    // PATH_LEN
#include "package_file.h"    // the package file's header and field records
#include "request.h"         // the request records and their field widths
#include "wire_records.h"    // the download protocol's records and opcodes
