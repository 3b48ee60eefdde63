-- Wireshark dissector of Quillo's wire traces (QUILLO_TRACE=FILE): link type
-- USER0, one packet per port transfer (one write or one read of the host),
-- the direction in the packet flags, one interface per port opening.
--
-- The host reads answers in pieces (head, data, check value), so frames are
-- rebuilt per interface and direction on the first pass and shown in the
-- packet where they complete. The trace holds only what the host read: bytes
-- it purged never appear, and a unit the host gave up on (a failed read, or
-- its next write before the rest was read) is closed there as truncated.
--
-- Load it with `tshark -X lua_script:quillo.lua`, or install it among the
-- global Lua plugins.

-- Several copies may load into one Wireshark: the installed plugin, then a
-- working copy given with -X lua_script:. The first makes the protocol; each
-- later one reuses it, and the fields and expert infos it defines alike, and
-- brings its own dissection: the copy loaded last decides.
local shared = rawget(_G, "quillo_dissector_shared")
if not shared then
    shared = { proto = Proto("quillo", "Quillo download protocol"), fields = {}, experts = {} }
    rawset(_G, "quillo_dissector_shared", shared)
end
local quillo = shared.proto
local new_fields, new_experts = {}, {}

local function signature(...)
    local parts = {}
    for i = 1, select("#", ...) do
        local v = select(i, ...)
        if type(v) == "table" then
            local keys = {}
            for k in pairs(v) do keys[#keys + 1] = k end
            table.sort(keys, function(x, y) return tostring(x) < tostring(y) end)
            local kv = {}
            for _, k in ipairs(keys) do kv[#kv + 1] = tostring(k) .. "=" .. tostring(v[k]) end
            parts[#parts + 1] = "{" .. table.concat(kv, ",") .. "}"
        else
            parts[#parts + 1] = tostring(v)
        end
    end
    return table.concat(parts, "|")
end

-- PF.uint8(...) and the like: ProtoField.uint8(...), or the earlier copy's same field.
local PF = setmetatable({}, {
    __index = function(_, kind)
        return function(...)
            local key = kind .. "|" .. signature(...)
            local f = shared.fields[key]
            if not f then
                f = ProtoField[kind](...)
                shared.fields[key] = f
                new_fields[#new_fields + 1] = f
            end
            return f
        end
    end,
})

local function expert_info(...)
    local key = signature(...)
    local e = shared.experts[key]
    if not e then
        e = ProtoExpert.new(...)
        shared.experts[key] = e
        new_experts[#new_experts + 1] = e
    end
    return e
end

local bxor, band, rshift, lshift, bnot = bit32.bxor, bit32.band, bit32.rshift, bit32.lshift, bit32.bnot
local rrotate = bit32.rrotate

---------------------------------------------------------------------------
-- Protocol constants
---------------------------------------------------------------------------

local SYNC_DL, SYNC_AGENT, SYNC_LPC = 0x2B02D300, 0x2B02D3AA, 0x2B02D3CD
local SYNC_KIND = { [SYNC_DL] = "dl", [SYNC_AGENT] = "agent", [SYNC_LPC] = "lpc" }
local SYNC_TITLE = { dl = "DL-boot handshake", agent = "agent-boot handshake", lpc = "LPC handshake" }

local BOOT_ORDER, BOOT_NORDER = 0xCD, 0x32
local LPC_ORDER, LPC_NORDER = 0x4C, 0xB3

local BOOT_CMDS = {
    [0x20] = "get version", [0x21] = "select image", [0x22] = "verify image", [0x31] = "data head",
    [0x32] = "download data", [0x3A] = "done", [0x40] = "disconnect",
}
local LPC_CMDS = {
    [0x10] = "flash erase", [0x21] = "read mem", [0x42] = "burn one", [0x44] = "get burn status",
    [0xAA] = "sys reset",
}
local CMD_DOWNLOAD_DATA = 0x32

local IMAGE_IDS = {
    [0x4F424D49] = "boot loader / agent boot", [0x444B4249] = "AP", [0x43504249] = "CP",
    [0x464C5849] = "flex file / other", [0x54494D48] = "image header",
}
local HASH_TYPES = { [0xAA] = "software hash", [0xDD] = "hardware hash", [0xEE] = "no hash" }

local HEADER_LEN = 272
local HEADER_MAGIC = "HMIT"  -- the header's id 0x54494D48, little-endian at offset 4

-- Larger announced lengths are taken for noise: the agent boot (at most
-- 16 MiB) is the largest single frame; LPC frames hold at most 4096 bytes.
local DL_DATA_MAX = 0x1000000
local CRC_DATA_MAX = 0xFFFFFF
local LPC_DATA_MAX = 4096
local AT_LINE_MAX = 256

---------------------------------------------------------------------------
-- Check values
---------------------------------------------------------------------------

local crc32_table = {}
for n = 0, 255 do
    local c = n
    for _ = 1, 8 do
        if band(c, 1) ~= 0 then c = bxor(rshift(c, 1), 0xEDB88320) else c = rshift(c, 1) end
    end
    crc32_table[n] = c
end

-- CRC-32 over the bytes i..j of s; `patch` replaces single bytes {pos = value}.
local function crc32(s, i, j, patch)
    local reg = 0xFFFFFFFF
    for k = i, j do
        local b = (patch and patch[k]) or s:byte(k)
        reg = bxor(crc32_table[band(bxor(reg, b), 0xFF)], rshift(reg, 8))
    end
    return bxor(reg, 0xFFFFFFFF)
end

-- CRC-8, reflected 0x8C, preset 0, no final XOR.
local function crc8(s, i, j)
    local reg = 0
    for k = i, j do
        reg = bxor(reg, s:byte(k))
        for _ = 1, 8 do
            if band(reg, 1) ~= 0 then reg = bxor(rshift(reg, 1), 0x8C) else reg = rshift(reg, 1) end
        end
    end
    return reg
end

local function additive(s, i, j)
    local sum = 0
    for k = i, j do sum = sum + s:byte(k) end
    return sum % 0x100000000
end

-- SHA-256, for the header's self-digest (computed with its own field zeroed).
local SHA_K = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
}

local function sha256(msg)
    local len = #msg
    msg = msg .. "\128" .. string.rep("\0", (55 - len) % 64)
    local bits = len * 8
    msg = msg .. string.char(0, 0, 0, 0, band(rshift(bits, 24), 0xFF), band(rshift(bits, 16), 0xFF),
        band(rshift(bits, 8), 0xFF), band(bits, 0xFF))
    local h = { 0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19 }
    local w = {}
    for chunk = 1, #msg, 64 do
        for t = 0, 15 do
            local a, b, c, d = msg:byte(chunk + 4 * t, chunk + 4 * t + 3)
            w[t] = lshift(a, 24) + lshift(b, 16) + lshift(c, 8) + d
        end
        for t = 16, 63 do
            local s0 = bxor(rrotate(w[t - 15], 7), rrotate(w[t - 15], 18), rshift(w[t - 15], 3))
            local s1 = bxor(rrotate(w[t - 2], 17), rrotate(w[t - 2], 19), rshift(w[t - 2], 10))
            w[t] = band(w[t - 16] + s0 + w[t - 7] + s1, 0xFFFFFFFF)
        end
        local a, b, c, d, e, f, g, hh = h[1], h[2], h[3], h[4], h[5], h[6], h[7], h[8]
        for t = 0, 63 do
            local S1 = bxor(rrotate(e, 6), rrotate(e, 11), rrotate(e, 25))
            local ch = bxor(band(e, f), band(bnot(e), g))
            local t1 = hh + S1 + ch + SHA_K[t + 1] + w[t]
            local S0 = bxor(rrotate(a, 2), rrotate(a, 13), rrotate(a, 22))
            local maj = bxor(band(a, b), band(a, c), band(b, c))
            hh, g, f, e, d, c, b, a = g, f, e, band(d + t1, 0xFFFFFFFF), c, b, a, band(t1 + S0 + maj, 0xFFFFFFFF)
        end
        for k, v in ipairs({ a, b, c, d, e, f, g, hh }) do h[k] = band(h[k] + v, 0xFFFFFFFF) end
    end
    local out = {}
    for k = 1, 8 do
        out[k] = string.char(band(rshift(h[k], 24), 0xFF), band(rshift(h[k], 16), 0xFF),
            band(rshift(h[k], 8), 0xFF), band(h[k], 0xFF))
    end
    return table.concat(out)
end

local function le32(s, i)
    local a, b, c, d = s:byte(i, i + 3)
    return a + b * 0x100 + c * 0x10000 + d * 0x1000000
end

local function le24(s, i)
    local a, b, c = s:byte(i, i + 2)
    return a + b * 0x100 + c * 0x10000
end

---------------------------------------------------------------------------
-- Fields
---------------------------------------------------------------------------

local F = {
    kind = PF.string("quillo.kind", "Kind"),
    stage = PF.string("quillo.stage", "Stage"),
    framing = PF.string("quillo.framing", "Framing"),
    set = PF.string("quillo.set", "Command set"),
    pieces = PF.uint32("quillo.pieces", "Packets it spans"),
    first = PF.framenum("quillo.first", "Begins in frame"),
    completed_in = PF.framenum("quillo.completed_in", "Completed in frame"),
    truncated = PF.string("quillo.truncated", "Truncated"),
    request_in = PF.framenum("quillo.request_in", "Request in frame", base.NONE, frametype.REQUEST),
    rest_of = PF.framenum("quillo.rest_of", "Rest of the refusal in frame"),

    -- How the run was started (the packet of no direction behind a port opening).
    run_command = PF.string("quillo.run.command", "Command"),
    run_version = PF.string("quillo.run.version", "Version"),
    run_config = PF.string("quillo.run.config", "Configuration file"),
    run_config_text = PF.string("quillo.run.config_text", "Configuration text"),

    handshake = PF.string("quillo.handshake", "Handshake"),
    sync = PF.uint32("quillo.sync", "Sync word", base.HEX),
    fifth = PF.uint8("quillo.fifth", "Fifth byte", base.HEX),

    cmd = PF.uint8("quillo.cmd", "Command", base.HEX),
    cmd_name = PF.string("quillo.cmd.name", "Command name"),
    index = PF.uint8("quillo.index", "Index"),
    order = PF.uint8("quillo.order", "Order id", base.HEX),
    norder = PF.uint8("quillo.norder", "Inverse order id", base.HEX),
    len = PF.uint32("quillo.len", "Data length"),
    state = PF.uint8("quillo.state", "State", base.DEC, { [0] = "ok", [1] = "refused" }),
    data = PF.bytes("quillo.data", "Data"),

    checksum = PF.uint32("quillo.checksum", "Additive checksum", base.HEX),
    checksum_status = PF.string("quillo.checksum.status", "Additive checksum status"),
    checksum_calc = PF.uint32("quillo.checksum.calc", "Computed additive checksum", base.HEX),
    crc8 = PF.uint8("quillo.crc8", "CRC-8 of the length", base.HEX),
    crc8_status = PF.string("quillo.crc8.status", "CRC-8 status"),
    crc8_calc = PF.uint8("quillo.crc8.calc", "Computed CRC-8", base.HEX),
    crc32 = PF.uint32("quillo.crc32", "CRC-32", base.HEX),
    crc32_status = PF.string("quillo.crc32.status", "CRC-32 status"),
    crc32_calc = PF.uint32("quillo.crc32.calc", "Computed CRC-32", base.HEX),

    addr = PF.uint32("quillo.addr", "Address", base.HEX),
    mem_len = PF.uint32("quillo.mem_len", "Memory length", base.HEX),
    image_id = PF.uint32("quillo.image_id", "Image id", base.HEX, IMAGE_IDS),
    storage = PF.uint16("quillo.storage", "Storage selector", base.HEX, { [0xE101] = "CP flash" }),
    remaining = PF.uint32("quillo.remaining", "Bytes remaining"),
    grant = PF.uint32("quillo.grant", "Block size granted"),
    acks = PF.uint8("quillo.acks", "Acknowledges block"),
    version = PF.uint32("quillo.version", "Version", base.HEX),
    burn_status = PF.uint32("quillo.burn_status", "Burn status", base.HEX, { [0] = "success" }),
    text = PF.string("quillo.text", "Text"),
    at = PF.string("quillo.at", "AT line"),
    junk = PF.bytes("quillo.junk", "Unrecognised bytes"),

    hdr = PF.none("quillo.hdr", "Image header"),
    hdr_version = PF.uint32("quillo.hdr.version", "Header version", base.HEX),
    hdr_id = PF.uint32("quillo.hdr.id", "Header id", base.HEX, IMAGE_IDS),
    hdr_date = PF.uint32("quillo.hdr.date", "Header date", base.HEX),
    hdr_vrsvd = PF.uint32("quillo.hdr.version_rsvd", "Version reserved", base.HEX),
    hdr_imgnum = PF.uint32("quillo.hdr.imgnum", "Image count"),
    hdr_hashtype = PF.uint8("quillo.hdr.hashtype", "Hash type", base.HEX, HASH_TYPES),
    hdr_loadtype = PF.uint8("quillo.hdr.loadtype", "Load type", base.HEX),
    hdr_baudctrl = PF.uint16("quillo.hdr.baudctrl", "Baud rate control", base.HEX),
    hdr_baud = PF.uint32("quillo.hdr.baud", "Announced baud rate"),
    hdr_rsvd0 = PF.uint32("quillo.hdr.rsvd0", "Flags (rsvd0)", base.HEX),
    hdr_pullup = PF.uint32("quillo.hdr.pullup_qspi", "Pull-up QSPI", base.DEC, nil, 0x1),
    hdr_dribble = PF.uint32("quillo.hdr.dribble_dld_en", "Dribble download", base.DEC, nil, 0x2),
    hdr_dribble_valid = PF.uint32("quillo.hdr.dribble_cur_valid", "Dribble current valid", base.DEC, nil, 0x4),
    hdr_rsvd1 = PF.uint32("quillo.hdr.rsvd1", "rsvd1", base.HEX),
    hdr_selfdigest = PF.bytes("quillo.hdr.selfdigest", "Header digest (SHA-256)"),
    hdr_selfdigest_status = PF.string("quillo.hdr.selfdigest.status", "Header digest status"),
    hdr_image_id = PF.uint32("quillo.hdr.image_id", "Image id", base.HEX, IMAGE_IDS),
    hdr_burnaddr = PF.uint32("quillo.hdr.burnaddr", "Burn address", base.HEX),
    hdr_ldloc = PF.uint32("quillo.hdr.ldloc", "Load location", base.HEX),
    hdr_size = PF.uint32("quillo.hdr.size", "Image size"),
    hdr_ctrl_magic = PF.uint8("quillo.hdr.ctrl_magic", "Control value", base.HEX, nil, 0x0F),
    hdr_cp_mb = PF.uint8("quillo.hdr.cp_flash_mb", "CP flash size (MiB)", base.DEC, nil, 0xF0),
    hdr_ap_mb = PF.uint8("quillo.hdr.ap_flash_mb", "AP flash size (MiB)"),
    hdr_ctrl_rsvd = PF.uint8("quillo.hdr.ctrl_rsvd", "Control reserved", base.HEX),
    hdr_ctrl_sum = PF.uint8("quillo.hdr.ctrl_sum", "Control sum", base.HEX),
    hdr_ctrl_sum_status = PF.string("quillo.hdr.ctrl_sum.status", "Control sum status"),
    hdr_reserve = PF.bytes("quillo.hdr.reserve", "Reserved"),
    hdr_digest = PF.bytes("quillo.hdr.digest", "Image digest (SHA-256)"),
    hdr_sign = PF.bytes("quillo.hdr.ecdsasign", "Signature"),
    hdr_pubkey = PF.bytes("quillo.hdr.pubkey", "Public key"),
    hdr_area_id = PF.uint32("quillo.hdr.area_id", "Reserved area id", base.HEX),
    hdr_area_size = PF.uint32("quillo.hdr.area_size", "Reserved area size"),
    hdr_area_rsvd = PF.bytes("quillo.hdr.area_rsvd", "Reserved area bytes"),
}
local E = {
    checksum_bad = expert_info("quillo.checksum.bad", "Additive checksum wrong", expert.group.CHECKSUM,
        expert.severity.ERROR),
    crc8_bad = expert_info("quillo.crc8.bad", "CRC-8 of the length wrong", expert.group.CHECKSUM,
        expert.severity.ERROR),
    crc32_bad = expert_info("quillo.crc32.bad", "CRC-32 wrong", expert.group.CHECKSUM, expert.severity.ERROR),
    digest_bad = expert_info("quillo.hdr.selfdigest.bad", "Image header digest wrong", expert.group.CHECKSUM,
        expert.severity.ERROR),
    ctrl_sum_bad = expert_info("quillo.hdr.ctrl_sum.bad", "Header control sum wrong", expert.group.CHECKSUM,
        expert.severity.WARN),
    refused = expert_info("quillo.expert.refused", "Device refused the command", expert.group.RESPONSE_CODE,
        expert.severity.NOTE),
    truncated = expert_info("quillo.expert.truncated", "Unit not read whole", expert.group.MALFORMED,
        expert.severity.WARN),
    junk = expert_info("quillo.expert.junk", "Bytes that begin no unit", expert.group.PROTOCOL,
        expert.severity.WARN),
    damaged = expert_info("quillo.expert.damaged", "Damaged handshake echo or answer head", expert.group.PROTOCOL,
        expert.severity.WARN),
    fifth_bad = expert_info("quillo.expert.fifth", "Boot ROM's fifth byte is not zero", expert.group.PROTOCOL,
        expert.severity.WARN),
}
quillo.fields = new_fields
quillo.experts = new_experts

local f_iface = Field.new("frame.interface_id")
local f_iface_desc = Field.new("frame.interface_description")
local f_direction = Field.new("frame.packet_flags_direction")
local f_comment = Field.new("frame.comment")

---------------------------------------------------------------------------
-- Stream state (first pass)
---------------------------------------------------------------------------

-- Per capture: interfaces (each with a stage and one stream per direction),
-- the units completed in each packet, and the units each packet holds a piece of.
local S

local function new_stream(dir)
    return { dir = dir, buf = "", base = 0, segs = {}, junk = nil }
end

local function reset_state()
    S = { ifaces = {}, units = {}, pieces_of = {}, pending = {} }
end
reset_state()
function quillo.init() reset_state() end

local function iface_state(id)
    local I = S.ifaces[id]
    if not I then
        I = { stage = "unknown", out = new_stream("out"), inn = new_stream("in"), expect_fifth = false }
        S.ifaces[id] = I
    end
    return I
end

local function stage_of_word(kind) return kind == "dl" and "rom" or "agent" end

local function add_unit(pkt, u)
    local list = S.units[pkt]
    if not list then list = {}; S.units[pkt] = list end
    list[#list + 1] = u
end

-- Takes n bytes off the front of the stream as one unit completed in `pkt`.
local function take(st, n, pkt, u)
    u.bytes = st.buf:sub(1, n)
    u.dir = st.dir
    local first, count, offset = nil, 0, 0
    local lo, hi = st.base, st.base + n
    local keep = {}
    for _, seg in ipairs(st.segs) do
        local s_lo, s_hi = seg.from, seg.from + seg.len
        if s_hi > lo and s_lo < hi then
            count = count + 1
            first = first or seg.pkt
            if seg.pkt ~= pkt then
                local p = S.pieces_of[seg.pkt]
                if not p then p = {}; S.pieces_of[seg.pkt] = p end
                p[#p + 1] = u
            end
            if seg.pkt == pkt then offset = math.max(lo, s_lo) - s_lo end
        end
        if s_hi > hi then keep[#keep + 1] = seg end
    end
    st.segs = keep
    st.buf = st.buf:sub(n + 1)
    st.base = hi
    u.pieces = math.max(count, 1)
    u.first = first or pkt
    u.pkt = pkt
    u.offset = offset
    add_unit(pkt, u)
    return u
end

local function flush_junk(st, pkt)
    local j = st.junk
    if not j then return end
    for _, from in ipairs(j.from) do
        if from ~= pkt then
            local p = S.pieces_of[from]
            if not p then p = {}; S.pieces_of[from] = p end
            p[#p + 1] = j
        end
    end
    add_unit(pkt, j)
    st.junk = nil
end

-- Unrecognised bytes join the run of them that ends in this packet.
local function take_junk(st, pkt, n)
    local j = st.junk
    local lo, hi = st.base, st.base + n
    local keep = {}
    for _, seg in ipairs(st.segs) do
        if seg.from + seg.len > lo and seg.from < hi then
            if not j then
                j = { kind = "junk", bytes = "", dir = st.dir, pieces = 0, first = seg.pkt, from = {},
                    offset = lo - seg.from }
                st.junk = j
            end
            if j.from[#j.from] ~= seg.pkt then j.from[#j.from + 1] = seg.pkt end
        end
        if seg.from + seg.len > hi then keep[#keep + 1] = seg end
    end
    j.bytes = j.bytes .. st.buf:sub(1, n)
    j.pieces = #j.from
    j.pkt = pkt
    st.buf = st.buf:sub(n + 1)
    st.base = hi
    st.segs = keep
end

---------------------------------------------------------------------------
-- Recognising units. Each returns: nil (need more bytes), "junk", or the
-- unit's size and a table describing it.
---------------------------------------------------------------------------

local function printable(b) return b >= 0x20 and b < 0x7F end

-- The end of a text line that begins at `from`: the index of its CR LF, nil
-- while it may still come, "junk" when a byte no text holds comes first.
local function line_end(buf, from)
    for k = from, math.min(#buf, from + AT_LINE_MAX) do
        local b = buf:byte(k)
        if b == 0x0D and buf:byte(k + 1) == 0x0A then return k end
        if b ~= 0x0D and not printable(b) then return "junk" end
    end
    if #buf - from >= AT_LINE_MAX then return "junk" end
    return nil
end

local function parse_at_line(buf)
    local stop = line_end(buf, 1)
    if stop == nil or stop == "junk" then return stop end
    return stop + 1, { kind = "at", line = buf:sub(1, stop - 1):gsub("\r", "") }
end

-- Device text (an AT answer): leading line ends, then one line.
local function parse_text_answer(buf)
    local k = 1
    while k <= #buf and (buf:byte(k) == 0x0D or buf:byte(k) == 0x0A) do k = k + 1 end
    if k > #buf then return nil end
    local stop = line_end(buf, k)
    if stop == nil or stop == "junk" then return stop end
    return stop + 1, { kind = "at-answer", line = buf:sub(k, stop - 1):gsub("\r", "") }
end

local function command_set(b2, b3)
    if b2 == BOOT_ORDER and b3 == BOOT_NORDER then return "boot-loader" end
    if b2 == LPC_ORDER and b3 == LPC_NORDER then return "lpc" end
    return nil
end

local function cmd_name(set, cmd)
    local t = set == "lpc" and LPC_CMDS or BOOT_CMDS
    return t[cmd] or string.format("unknown 0x%02x", cmd)
end

-- A host frame: the stage decides the framing of boot-loader frames; LPC
-- frames always use the CRC framing. Without a handshake seen on this port
-- the CRC-8 of the length decides.
local function parse_command(buf, stage)
    local n = #buf
    if n < 4 then return nil end
    local set = command_set(buf:byte(3), buf:byte(4))
    if not set then return "junk" end
    if n < 8 then return nil end
    local framing
    if set == "lpc" or stage == "agent" then
        framing = "crc"
    elseif stage == "rom" then
        framing = "dl-boot"
    else
        local len24 = le24(buf, 5)
        framing = (len24 ~= 0 and buf:byte(8) == crc8(buf, 5, 7) and buf:byte(8) ~= 0) and "crc" or "dl-boot"
    end
    local u = { kind = "command", set = set, framing = framing, cmd = buf:byte(1) }
    local size
    if framing == "dl-boot" then
        u.len = le32(buf, 5)
        if u.len > DL_DATA_MAX then return "junk" end
        size = 8 + u.len + ((u.cmd == CMD_DOWNLOAD_DATA) and 4 or 0)
    else
        u.len = le24(buf, 5)
        if u.len > (set == "lpc" and LPC_DATA_MAX or CRC_DATA_MAX) then return "junk" end
        if u.len == 0 and buf:byte(8) ~= 0 then return "junk" end
        size = 8 + u.len + 4
        -- A length its CRC-8 does not confirm is trusted only when the frame
        -- is there whole: the host writes a frame in one go.
        if u.len ~= 0 and buf:byte(8) ~= crc8(buf, 5, 7) and n < size then return "junk" end
    end
    if n < size then return nil end
    return size, u
end

-- The command set of an answer head; true as second value when one of its
-- two order ids is wrong on an answer to a command of that set.
local function answer_set(buf)
    local b2, b3 = buf:byte(3), buf:byte(4)
    local set = command_set(b2, b3)
    if set then return set, false end
    -- Only a block's acknowledgement carries an index.
    local cmd, index = buf:byte(1), buf:byte(2)
    if (b3 == BOOT_NORDER or b2 == BOOT_ORDER) and BOOT_CMDS[cmd] and (index == 0 or cmd == CMD_DOWNLOAD_DATA) then
        return "boot-loader", true
    end
    if (b3 == LPC_NORDER or b2 == LPC_ORDER) and LPC_CMDS[cmd] and index == 0 then return "lpc", true end
    return nil
end

local function answer_framing(set, stage)
    return (set == "boot-loader" and stage == "rom") and "dl-boot" or "crc"
end

local function parse_answer(buf, stage)
    local n = #buf
    if n < 4 then return nil end
    local set, damaged = answer_set(buf)
    if not set then return "junk" end
    if n < 6 then return nil end
    local u = { kind = "answer", set = set, framing = answer_framing(set, stage), cmd = buf:byte(1),
        len = buf:byte(6), damaged = damaged }
    local size = 6 + u.len + (u.framing == "crc" and 4 or 0)
    -- The host reads a refusal's head and stops there (or reads the rest on
    -- its own): a head that ends a read (what is buffered always ends with
    -- the packet just fed) is the whole answer as read.
    if n == 6 and size > 6 and buf:byte(5) ~= 0 and not damaged then
        u.refused_head = true
        return 6, u
    end
    if n < size then return nil end
    return size, u
end

local function parse_echo(buf)
    if #buf < 4 then return nil end
    local w = le32(buf, 1)
    if SYNC_KIND[w] then return 4, { kind = "echo", handshake = SYNC_KIND[w], word = w } end
    -- The last two bytes of every word with a damaged second byte.
    local b0 = buf:byte(1)
    if buf:byte(3) == 0x02 and buf:byte(4) == 0x2B and (b0 == 0x00 or b0 == 0xAA or b0 == 0xCD) then
        local intended = 0x2B02D300 + b0
        return 4, { kind = "echo", handshake = SYNC_KIND[intended], word = w, damaged = true }
    end
    return "junk"
end

local function parse_out(st, I)
    local buf = st.buf
    local b0 = buf:byte(1)
    if b0 == 0x41 or b0 == 0x61 then  -- 'A' / 'a'
        if #buf < 2 then return nil end
        local b1 = buf:byte(2)
        if b1 == 0x54 or b1 == 0x74 then
            local size, u = parse_at_line(buf)
            if size ~= "junk" then return size, u end
        end
    end
    if #buf < 4 then return nil end
    local w = le32(buf, 1)
    if SYNC_KIND[w] then return 4, { kind = "handshake", handshake = SYNC_KIND[w], word = w } end
    return parse_command(buf, I.stage)
end

-- `at_start`: the stream holds nothing but the current packet's bytes;
-- `pkt_len`: that packet's length.
local function parse_in(st, I, at_start, pkt_len)
    local buf = st.buf
    local rest = I.refusal_rest
    I.refusal_rest = nil
    -- The rest of a refusal read head first comes as a read of its own.
    if rest and at_start and pkt_len == rest.len then
        return rest.len, { kind = "refusal-rest", of = rest.pkt, head = rest.head, set = rest.set, cmd = rest.cmd,
            len = rest.len - 4 }
    end
    if I.expect_fifth then
        I.expect_fifth = false
        -- The host reads the fifth byte on its own: a 1-byte read holds it.
        if buf:byte(1) == 0 or (at_start and pkt_len == 1) then
            return 1, { kind = "fifth", value = buf:byte(1) }
        end
    end
    if I.stage == "unknown" then
        local b0 = buf:byte(1)
        if b0 == 0x0D or b0 == 0x0A or printable(b0) then
            local size, u = parse_text_answer(buf)
            if size ~= "junk" then return size, u end
        end
    end
    if #buf < 4 then return nil end
    local size, u = parse_echo(buf)
    if size ~= "junk" then return size, u end
    return parse_answer(buf, I.stage)
end

-- What the bytes left at a give-up begin: the unit they would have been, cut short.
local function partial_unit(st, I)
    local buf = st.buf
    local n = #buf
    if st.dir == "out" then
        if n >= 4 and SYNC_KIND[le32(buf, 1)] then
            return { kind = "handshake", handshake = SYNC_KIND[le32(buf, 1)], word = le32(buf, 1) }
        end
        local set = n >= 4 and command_set(buf:byte(3), buf:byte(4))
        if set then
            local framing = (set == "lpc" or I.stage == "agent") and "crc" or "dl-boot"
            local u = { kind = "command", set = set, framing = framing, cmd = buf:byte(1) }
            if n >= 8 then u.len = framing == "crc" and le24(buf, 5) or le32(buf, 5) end
            return u
        end
    else
        if n >= 4 then
            local _, e = parse_echo(buf)
            if type(e) == "table" then return e end
        end
        local set, damaged
        if n >= 4 then
            set, damaged = answer_set(buf)
        elseif n == 3 then
            local cmd, b2 = buf:byte(1), buf:byte(3)
            if b2 == BOOT_ORDER and BOOT_CMDS[cmd] then set = "boot-loader" end
            if b2 == LPC_ORDER and LPC_CMDS[cmd] then set = "lpc" end
        end
        if set then
            return { kind = "answer", set = set, framing = answer_framing(set, I.stage), cmd = buf:byte(1),
                len = n >= 6 and buf:byte(6) or nil, damaged = damaged }
        end
        local b0 = buf:byte(1)
        if I.stage == "unknown" and (printable(b0) or b0 == 0x0D or b0 == 0x0A) then
            return { kind = "at-answer", line = (buf:gsub("[\r\n]", "")) }
        end
    end
    return { kind = "incomplete" }
end

local function note_unit(I, u, pkt)
    u.stage = I.stage
    if u.kind == "handshake" or u.kind == "echo" then
        if u.handshake and not u.damaged then I.stage = stage_of_word(u.handshake) end
        u.stage = I.stage
        if u.kind == "echo" and u.handshake == "dl" and not u.damaged then I.expect_fifth = true end
    elseif u.kind == "command" then
        I.last_cmd = { pkt = pkt, set = u.set, cmd = u.cmd }
    elseif u.kind == "answer" then
        local c = I.last_cmd
        if c and c.set == u.set and c.cmd == u.cmd then u.request_in = c.pkt end
        if u.refused_head and u.framing == "crc" then
            I.refusal_rest = { pkt = pkt, len = u.len + 4, set = u.set, cmd = u.cmd }
        end
    end
end

local function flush_stream(st, I, pkt, reason)
    if #st.buf == 0 then return end
    flush_junk(st, pkt)
    local u = partial_unit(st, I)
    u.truncated = reason
    note_unit(I, u, pkt)
    take(st, #st.buf, pkt, u)
end

-- How many bytes from the front are junk, given that the first is: up to
-- the next place where a unit could begin (the last three bytes may still).
local function junk_run(st, I)
    local buf = st.buf
    local best = #buf - 2
    local function before(pattern, shift, plain)
        local i = buf:find(pattern, 2 + shift, plain)
        if i and i - shift < best then best = i - shift end
    end
    -- Order ids (one of them may be damaged on an answer) and the words' last bytes.
    before("\205", 2, true)
    before("\076", 2, true)
    before("\050", 3, true)
    before("\179", 3, true)
    before("\002\043", 2, true)
    if st.dir == "out" then
        before("[Aa]", 0, false)
    elseif I.stage == "unknown" then
        before("[\r\n\032-\126]", 0, false)
    end
    return math.max(best - 1, 1)
end

local function feed(I, st, pkt, bytes)
    local at_start = #st.buf == 0
    st.segs[#st.segs + 1] = { pkt = pkt, from = st.base + #st.buf, len = #bytes }
    st.buf = st.buf .. bytes
    while #st.buf > 0 do
        local size, u
        if st.dir == "out" then size, u = parse_out(st, I) else size, u = parse_in(st, I, at_start, #bytes) end
        if size == nil then break end
        if size == "junk" then
            take_junk(st, pkt, junk_run(st, I))
        else
            flush_junk(st, pkt)
            note_unit(I, u, pkt)
            take(st, size, pkt, u)
            if I.refusal_rest and I.refusal_rest.pkt == pkt and not I.refusal_rest.head then
                I.refusal_rest.head = u.bytes
            end
        end
        at_start = false
    end
    flush_junk(st, pkt)
    if #st.buf > 0 then S.pending[pkt] = #st.buf end
end

local function first_pass(pinfo, tvb, dir, iface, comment)
    local I = iface_state(iface)
    local pkt = pinfo.number
    local mine = dir == "out" and I.out or I.inn
    local other = dir == "out" and I.inn or I.out
    -- The host moved on: what the other direction left unfinished stays so.
    flush_stream(other, I, pkt, dir == "out" and "rest not read" or "rest not written")
    if dir == "out" then
        I.expect_fifth = false
        I.refusal_rest = nil
    end
    local bytes = tvb:len() > 0 and tvb:raw() or ""
    local interrupted = comment and comment:find("interrupted by ", 1, true) == 1
    -- An interrupted write is not known to have left.
    if #bytes > 0 and not (interrupted and dir == "out") then feed(I, mine, pkt, bytes) end
    if interrupted then
        flush_stream(mine, I, pkt, comment)
        S.pending[pkt] = nil
    elseif comment and comment:find("failed", 1, true) then
        flush_stream(mine, I, pkt, dir == "in" and "read failed" or "write failed")
        S.pending[pkt] = nil
    end
end

---------------------------------------------------------------------------
-- Checks, computed once per unit
---------------------------------------------------------------------------

local function compute_checks(u)
    local s, n = u.bytes, #u.bytes
    local c = {}
    if u.kind == "command" and n >= 8 then
        local dlen = u.len
        if u.framing == "dl-boot" then
            if u.cmd == CMD_DOWNLOAD_DATA and n >= 8 + dlen + 4 then
                c.checksum = le32(s, 9 + dlen)
                c.checksum_calc = additive(s, 1, 8 + dlen)
            end
        else
            if dlen ~= 0 then
                c.crc8 = s:byte(8)
                c.crc8_calc = crc8(s, 5, 7)
            end
            if n >= 8 + dlen + 4 then
                c.crc32 = le32(s, 9 + dlen)
                -- Sealed over the plain length, whose top byte the CRC-8 took over.
                c.crc32_calc = crc32(s, 1, 8 + dlen, dlen ~= 0 and { [8] = 0 } or nil)
            end
        end
    elseif u.kind == "answer" and u.framing == "crc" and u.len and n >= 6 + u.len + 4 then
        c.crc32 = le32(s, 7 + u.len)
        c.crc32_calc = crc32(s, 1, 6 + u.len)
    elseif u.kind == "refusal-rest" and u.head then
        local whole = u.head .. s
        c.crc32 = le32(whole, 7 + u.len)
        c.crc32_calc = crc32(whole, 1, 6 + u.len)
    end
    return c
end

local function header_in(u)
    if u.kind ~= "command" or u.cmd ~= CMD_DOWNLOAD_DATA or not u.len or u.len < HEADER_LEN then return false end
    return #u.bytes >= 8 + HEADER_LEN and u.bytes:sub(13, 16) == HEADER_MAGIC
end

local function header_checks(u)
    local h = u.bytes:sub(9, 8 + HEADER_LEN)
    local zeroed = h:sub(1, 32) .. string.rep("\0", 32) .. h:sub(65)
    local ctrl = h:byte(81)
    local sum = (band(ctrl, 0x0F) + rshift(ctrl, 4) + h:byte(82) + h:byte(83)) % 256
    return { digest_ok = sha256(zeroed) == h:sub(33, 64), ctrl_sum_ok = sum == h:byte(84), ctrl_sum_calc = sum }
end

---------------------------------------------------------------------------
-- Display
---------------------------------------------------------------------------

local function status_item(t, label, field, status_field, calc_field, expert_item, range, value, calc, add_le)
    local item = add_le and t:add_le(field, range) or t:add(field, range)
    local ok = value == calc
    t:add(status_field, ok and "ok" or "bad"):set_generated()
    if not ok then
        t:add(calc_field, calc):set_generated()
        item:add_proto_expert_info(expert_item, string.format("%s wrong: 0x%x on the wire, 0x%x computed", label,
            value, calc))
    end
    return ok
end

local function show_header(t, r)
    local h = t:add(F.hdr, r)
    h:add_le(F.hdr_version, r(0, 4))
    h:add_le(F.hdr_id, r(4, 4))
    h:add_le(F.hdr_date, r(8, 4))
    h:add_le(F.hdr_vrsvd, r(12, 4))
    h:add_le(F.hdr_imgnum, r(16, 4))
    h:add(F.hdr_hashtype, r(20, 1))
    h:add(F.hdr_loadtype, r(21, 1))
    h:add_le(F.hdr_baudctrl, r(22, 2))
    local ctl = r(22, 2):le_uint()
    h:add(F.hdr_baud, band(ctl, 0x8000) ~= 0 and band(ctl, 0x7FFF) * 100 or 0):set_generated()
    local flags = h:add_le(F.hdr_rsvd0, r(24, 4))
    flags:add_le(F.hdr_pullup, r(24, 4))
    flags:add_le(F.hdr_dribble, r(24, 4))
    flags:add_le(F.hdr_dribble_valid, r(24, 4))
    h:add_le(F.hdr_rsvd1, r(28, 4))
    h:add(F.hdr_selfdigest, r(32, 32))
    h:add_le(F.hdr_image_id, r(64, 4))
    h:add_le(F.hdr_burnaddr, r(68, 4))
    h:add_le(F.hdr_ldloc, r(72, 4))
    h:add_le(F.hdr_size, r(76, 4))
    h:add(F.hdr_ctrl_magic, r(80, 1))
    h:add(F.hdr_cp_mb, r(80, 1))
    h:add(F.hdr_ap_mb, r(81, 1))
    h:add(F.hdr_ctrl_rsvd, r(82, 1))
    h:add(F.hdr_ctrl_sum, r(83, 1))
    h:add(F.hdr_reserve, r(84, 12))
    h:add(F.hdr_digest, r(96, 32))
    h:add(F.hdr_sign, r(128, 64))
    h:add(F.hdr_pubkey, r(192, 64))
    h:add_le(F.hdr_area_id, r(256, 4))
    h:add_le(F.hdr_area_size, r(260, 4))
    h:add(F.hdr_area_rsvd, r(264, 8))
    return h
end

-- The fields a command's data carry.
local function show_command_data(t, u, r, dlen)
    local d = function(off, len) return r(8 + off, len) end
    if u.set == "lpc" then
        if (u.cmd == 0x10 or u.cmd == 0x21) and dlen >= 8 then
            t:add_le(F.mem_len, d(0, 4))
            t:add_le(F.addr, d(4, 4))
        elseif u.cmd == 0x42 and dlen >= 4 then
            t:add_le(F.image_id, d(0, 4))
            if dlen >= 6 then t:add_le(F.storage, d(4, 2)) end
        end
    elseif u.cmd == 0x31 and dlen >= 4 then
        t:add_le(F.remaining, d(0, 4))
    end
end

local function show_answer_data(t, u, r, dlen)
    local d = function(off, len) return r(6 + off, len) end
    if u.set == "lpc" then
        if u.cmd == 0x44 and dlen >= 1 and dlen <= 4 then
            t:add_le(F.burn_status, d(0, dlen))
        elseif u.cmd == 0xAA and dlen >= 1 then
            t:add(F.text, d(0, dlen))
        end
    elseif dlen == 4 then
        if u.cmd == 0x20 then
            t:add_le(F.version, d(0, 4))
        elseif u.cmd == 0x21 then
            t:add_le(F.image_id, d(0, 4))
        elseif u.cmd == 0x31 then
            t:add_le(F.grant, d(0, 4))
        end
    end
end

local function framed_title(u)
    local name = cmd_name(u.set, u.cmd)
    if u.kind == "command" then
        local s = name
        if u.cmd == CMD_DOWNLOAD_DATA and u.set == "boot-loader" and #u.bytes >= 2 then
            s = string.format("%s block %d, %d bytes", s, u.bytes:byte(2), u.len or 0)
        end
        return s
    end
    local s = "answer " .. name
    if #u.bytes >= 5 then
        local state = u.bytes:byte(5)
        s = s .. (state == 0 and ": ok" or state == 1 and ": refused" or string.format(": refused (state %d)", state))
    end
    return s
end

-- One unit: its tree and its summary for the Info column.
local function show_unit(tree, u, ptvb, pinfo, desc)
    local n = #u.bytes
    local r
    if u.pieces == 1 and u.first == pinfo.number and u.pkt == pinfo.number and u.offset + n <= ptvb:len() then
        r = ptvb(u.offset, n):tvb()
    else
        r = ByteArray.new(u.bytes, true):tvb("Quillo " .. u.kind)
    end
    local title, summary
    if u.kind == "handshake" or u.kind == "echo" then
        summary = (u.kind == "echo" and "echo of " or "") .. (SYNC_TITLE[u.handshake] or "handshake")
    elseif u.kind == "fifth" then
        summary = "boot ROM's fifth byte"
    elseif u.kind == "command" or u.kind == "answer" then
        summary = framed_title(u)
    elseif u.kind == "at" then
        summary = "AT line " .. (u.line or "")
    elseif u.kind == "at-answer" then
        summary = "AT answer " .. (u.line or "")
    elseif u.kind == "refusal-rest" then
        summary = string.format("rest of the refused %s answer in frame %d", cmd_name(u.set, u.cmd), u.of)
    elseif u.kind == "junk" then
        summary = string.format("%d unrecognised bytes", n)
    else
        summary = string.format("%d bytes of an unfinished unit", n)
    end
    if u.truncated then summary = summary .. " [" .. u.truncated .. "]" end
    if u.damaged then summary = summary .. " [damaged]" end
    title = string.format("Quillo %s (%s, %s)", summary, u.dir == "out" and "host → device" or "device → host",
        desc)

    local t = tree:add(quillo, r(), title)
    t:add(F.kind, u.kind):set_generated()
    t:add(F.stage, u.stage or "unknown"):set_generated()
    if u.pieces > 1 then
        t:add(F.pieces, u.pieces):set_generated()
        t:add(F.first, u.first):set_generated()
    end
    if u.truncated then
        t:add(F.truncated, u.truncated):set_generated()
        t:add_proto_expert_info(E.truncated, "Unit cut short: " .. u.truncated)
    end

    if u.kind == "handshake" or u.kind == "echo" then
        t:add(F.handshake, u.handshake or "unknown"):set_generated()
        if n >= 4 then
            local it = t:add_le(F.sync, r(0, 4))
            if u.damaged then it:add_proto_expert_info(E.damaged, "Echo does not repeat the word") end
        end
    elseif u.kind == "fifth" then
        local it = t:add(F.fifth, r(0, 1))
        if u.value ~= 0 then it:add_proto_expert_info(E.fifth_bad) end
    elseif u.kind == "at" or u.kind == "at-answer" then
        t:add(F.at, u.line or "")
    elseif u.kind == "refusal-rest" then
        t:add(F.rest_of, u.of):set_generated()
        local c = u.checks
        if not c then c = compute_checks(u); u.checks = c end
        if u.len > 0 then t:add(F.data, r(0, u.len)) end
        if c.crc32 then
            status_item(t, "CRC-32", F.crc32, F.crc32_status, F.crc32_calc, E.crc32_bad, r(u.len, 4), c.crc32,
                c.crc32_calc, true)
            if c.crc32 ~= c.crc32_calc then summary = summary .. " [bad crc32]" end
        end
    elseif u.kind == "junk" or u.kind == "incomplete" then
        t:add(F.junk, r())
        if u.kind == "junk" then t:add_proto_expert_info(E.junk) end
    elseif u.kind == "command" or u.kind == "answer" then
        local is_cmd = u.kind == "command"
        local head_len = is_cmd and 8 or 6
        t:add(F.framing, u.framing):set_generated()
        t:add(F.set, u.set):set_generated()
        t:add(F.cmd, r(0, 1)):append_text(" (" .. cmd_name(u.set, u.cmd) .. ")")
        t:add(F.cmd_name, cmd_name(u.set, u.cmd)):set_generated()
        if n >= 2 then
            t:add(F.index, r(1, 1))
            if not is_cmd and u.set == "boot-loader" and u.cmd == CMD_DOWNLOAD_DATA then
                t:add(F.acks, (r(1, 1):uint() + 255) % 256):set_generated()
            end
        end
        if n >= 3 then t:add(F.order, r(2, 1)) end
        if n >= 4 then
            local it = t:add(F.norder, r(3, 1))
            if u.damaged then it:add_proto_expert_info(E.damaged, "Order ids do not match the command set") end
        end
        if u.request_in then t:add(F.request_in, u.request_in):set_generated() end
        local c = u.checks
        if not c then c = compute_checks(u); u.checks = c end
        local dlen = 0
        if is_cmd and n >= 8 then
            if u.framing == "crc" then
                t:add_le(F.len, r(4, 3))
                if c.crc8 then
                    status_item(t, "CRC-8", F.crc8, F.crc8_status, F.crc8_calc, E.crc8_bad, r(7, 1), c.crc8,
                        c.crc8_calc)
                end
            else
                t:add_le(F.len, r(4, 4))
            end
            dlen = math.min(u.len, n - 8)
        elseif not is_cmd and n >= 6 then
            local st = t:add(F.state, r(4, 1))
            if r(4, 1):uint() ~= 0 then st:add_proto_expert_info(E.refused) end
            t:add(F.len, r(5, 1))
            dlen = math.min(u.len, n - 6)
        end
        if dlen > 0 then
            local dr = r(head_len, dlen)
            t:add(F.data, dr)
            if is_cmd then show_command_data(t, u, r, dlen) else show_answer_data(t, u, r, dlen) end
            if header_in(u) then
                local hc = u.hdr_checks
                if not hc then hc = header_checks(u); u.hdr_checks = hc end
                local h = show_header(t, r(8, HEADER_LEN))
                h:add(F.hdr_selfdigest_status, hc.digest_ok and "ok" or "bad"):set_generated()
                if not hc.digest_ok then h:add_proto_expert_info(E.digest_bad) end
                h:add(F.hdr_ctrl_sum_status, hc.ctrl_sum_ok and "ok" or "bad"):set_generated()
                if not hc.ctrl_sum_ok then h:add_proto_expert_info(E.ctrl_sum_bad) end
            end
        end
        local check_at = head_len + (u.len or 0)
        if c.checksum then
            status_item(t, "Additive checksum", F.checksum, F.checksum_status, F.checksum_calc, E.checksum_bad,
                r(check_at, 4), c.checksum, c.checksum_calc, true)
        end
        if c.crc32 then
            status_item(t, "CRC-32", F.crc32, F.crc32_status, F.crc32_calc, E.crc32_bad, r(check_at, 4), c.crc32,
                c.crc32_calc, true)
        end
        for _, k in ipairs({ "checksum", "crc8", "crc32" }) do
            if c[k] and c[k] ~= c[k .. "_calc"] then summary = summary .. " [bad " .. k .. "]" end
        end
    end
    return summary
end

-- How the run was started: the comment's lines "command: ...", "version: ...",
-- "config: PATH sha256 HEX" and "config text:" with the text behind it.
local function show_run(tree, tvb, pinfo, comment)
    local t = tree:add(quillo, tvb(), "Quillo run")
    t:add(F.kind, "run"):set_generated()
    local command
    local text_at = comment:find("\nconfig text:\n", 1, true)
    local lines = text_at and comment:sub(1, text_at - 1) or comment
    for line in (lines .. "\n"):gmatch("(.-)\n") do
        local key, value = line:match("^(%a+): (.*)$")
        if key == "command" then
            command = value
            t:add(F.run_command, value):set_generated()
        elseif key == "version" then
            t:add(F.run_version, value):set_generated()
        elseif key == "config" then
            t:add(F.run_config, value):set_generated()
        end
    end
    if text_at then t:add(F.run_config_text, comment:sub(text_at + #"\nconfig text:\n")):set_generated() end
    t:append_text(": " .. (command or ""))
    pinfo.cols.info = "run: " .. (command or "")
end

function quillo.dissector(tvb, pinfo, tree)
    pinfo.cols.protocol = "Quillo"
    local dir
    local d = f_direction()
    if d then
        if d.value == 1 then dir = "in" elseif d.value == 2 then dir = "out" end
    end
    if not dir then
        if pinfo.p2p_dir == 0 then dir = "out" elseif pinfo.p2p_dir == 1 then dir = "in" end
    end
    local fi = f_iface()
    local iface = fi and fi.value or 0
    local fc = f_comment()
    local comment = fc and fc.value or nil

    if not pinfo.visited and dir then first_pass(pinfo, tvb, dir, iface, comment) end

    if not dir and comment and comment:find("command: ", 1, true) == 1 then
        show_run(tree, tvb, pinfo, comment)
        return
    end
    if not dir then
        tree:add(quillo, tvb(), "Quillo: no direction in the packet flags")
        pinfo.cols.info = "no direction in the packet flags"
        return
    end
    local desc = f_iface_desc()
    desc = desc and desc.value or "interface " .. iface

    local parts = {}
    for _, u in ipairs(S.units[pinfo.number] or {}) do
        parts[#parts + 1] = show_unit(tree, u, tvb, pinfo, desc)
    end
    -- Bytes of units that complete later: known on later passes, pending on the first.
    local pieces, pending = S.pieces_of[pinfo.number], S.pending[pinfo.number]
    if pieces or pending or #parts == 0 then
        local t = tree:add(quillo, tvb(), string.format("Quillo (%s, %s)",
            dir == "out" and "host → device" or "device → host", desc))
        local note
        if pieces then
            for _, u in ipairs(pieces) do
                t:add(F.completed_in, u.pkt):set_generated():append_text(" (" .. u.kind .. ")")
                parts[#parts + 1] = "[piece of " .. u.kind .. " completed in " .. u.pkt .. "]"
            end
        elseif pending then
            note = string.format("[piece: %d bytes buffered, the unit goes on]", pending)
        elseif tvb:len() == 0 then
            note = comment or "no bytes"
        end
        if note then
            t:append_text(": " .. note)
            parts[#parts + 1] = note
        end
    end
    pinfo.cols.info = (dir == "out" and "→ " or "← ") .. table.concat(parts, "; ")
end

DissectorTable.get("wtap_encap"):add(wtap.USER0, quillo)
