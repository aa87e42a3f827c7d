-- Wireshark dissector for the sensor's datagrams: UDP to port 6001, each a
-- 19-byte little-endian header and an image block of beamCount rows of
-- sampleCount bytes. Two datagrams make a data set: the first packet
-- (pairPosition 0) and the second (pairPosition 1).
--
-- Install: copy this file into Wireshark's personal plugin folder,
--   mkdir -p ~/.local/lib/wireshark/plugins
--   cp tools/wireshark/fanview.lua ~/.local/lib/wireshark/plugins/
-- or load it for one run: tshark -X lua_script:tools/wireshark/fanview.lua ...
--
-- Pairs are formed as the viewer forms them, one datagram after the other in
-- capture order: a datagram taken as a first packet opens a pair or is
-- skipped, the next one closes the pair; three seconds of silence (the
-- viewer's receive time-out, kReceiveTimeoutMs and takeDatagramAt in
-- intake/packet.hpp) drop an opened pair.

local kHeaderSize = 19
local kPort = 6001
local kReceiveTimeout = 3.0  -- seconds

local fanview = Proto("fanview", "fanview sensor data set")

local positionNames = { [0] = "first packet", [1] = "second packet" }

local fields = {
    dataSetNumber = ProtoField.uint8("fanview.dataSetNumber", "dataSetNumber", base.DEC),
    pairPosition = ProtoField.uint8("fanview.pairPosition", "pairPosition", base.DEC, positionNames),
    beamCount = ProtoField.uint16("fanview.beamCount", "beamCount", base.DEC),
    sampleCount = ProtoField.uint16("fanview.sampleCount", "sampleCount", base.DEC),
    halfAngleDeg = ProtoField.float("fanview.halfAngleDeg", "halfAngleDeg"),
    unused = ProtoField.uint8("fanview.unused", "Byte 10 (never read)", base.HEX),
    targetValue = ProtoField.uint32("fanview.targetValue", "targetValue", base.DEC),
    targetBeam = ProtoField.uint16("fanview.targetBeam", "targetBeam", base.DEC),
    targetSample = ProtoField.uint16("fanview.targetSample", "targetSample", base.DEC),
    imageBlock = ProtoField.bytes("fanview.imageBlock", "Image block"),
    imageBlockSize = ProtoField.uint32("fanview.imageBlockSize", "Image block size (beamCount x sampleCount)",
        base.DEC),
    datagramLength = ProtoField.uint32("fanview.datagramLength", "Datagram length", base.DEC),
    pair = ProtoField.string("fanview.pair", "Pair"),
    pairFrame = ProtoField.framenum("fanview.pairFrame", "Other packet of the pair", base.NONE),
}
fanview.fields = fields

local experts = {
    imageBlockTooLarge = ProtoExpert.new("fanview.imageBlockTooLarge", "Image block larger than packet",
        expert.group.MALFORMED, expert.severity.ERROR),
    shortDatagram = ProtoExpert.new("fanview.shortDatagram", "Datagram shorter than the 19-byte header",
        expert.group.MALFORMED, expert.severity.ERROR),
    skippedForSync = ProtoExpert.new("fanview.skippedForSync", "Skipping one packet to get sync",
        expert.group.SEQUENCE, expert.severity.WARN),
    wrongPair = ProtoExpert.new("fanview.wrongPair", "Wrong data pair, skipping ... ",
        expert.group.SEQUENCE, expert.severity.WARN),
}
fanview.experts = experts

-- Pair state of the first pass, in capture order; `roles` keeps each frame's
-- outcome for later passes (Wireshark dissects a frame again when shown).
local opened = nil
local roles = {}

function fanview.init()
    opened = nil
    roles = {}
end

local function headerOf(tvb)
    if tvb:len() < kHeaderSize then return nil end
    return {
        number = tvb(0, 1):uint(),
        position = tvb(1, 1):uint(),
        beams = tvb(2, 2):le_uint(),
        samples = tvb(4, 2):le_uint(),
    }
end

-- A header announcing a block that the datagram does not hold.
local function blockFits(geometry, length)
    return kHeaderSize + geometry.beams * geometry.samples <= length
end

-- The pair rules for the datagram in frame `number`; returns its role.
local function takeDatagram(number, time, header, length)
    if opened and time - opened.time > kReceiveTimeout then opened = nil end
    if not opened then
        if not header or header.position ~= 0 then
            return { kind = "skipped" }
        end
        local role = { kind = "opened", frame = number, header = header, length = length, time = time }
        opened = role
        return role
    end
    local first = opened
    opened = nil
    local role = { partner = first.frame, geometry = first.header }
    first.partner = number
    if not header or header.position ~= 1 or header.number ~= first.header.number then
        role.kind, first.kind = "wrong", "wrong"
    elseif not blockFits(first.header, first.length) or not blockFits(first.header, length) then
        role.kind, first.kind = "tooLarge", "tooLarge"
    else
        role.kind, first.kind = "second", "first"
    end
    return role
end

local roleTexts = {
    skipped = "not a first packet: Skipping one packet to get sync",
    opened = "first packet, opens a pair",
    first = "first packet of a data set",
    second = "second packet of a data set",
    wrong = "Wrong data pair, skipping ... ",
    tooLarge = "Image block larger than packet, skipping ... ",
}

function fanview.dissector(tvb, pinfo, tree)
    pinfo.cols.protocol = "fanview"
    local length = tvb:len()
    local header = headerOf(tvb)
    if not pinfo.visited then
        roles[pinfo.number] = takeDatagram(pinfo.number, pinfo.abs_ts, header, length)
    end
    local role = roles[pinfo.number] or { kind = "opened" }

    local root = tree:add(fanview, tvb(), "fanview sensor data set")
    root:add(fields.datagramLength, length):set_generated()
    if not header then
        root:add_proto_expert_info(experts.shortDatagram)
        root:add(fields.pair, roleTexts[role.kind]):set_generated()
        pinfo.cols.info = string.format("Short datagram (%d bytes) [%s]", length, roleTexts[role.kind])
        return length
    end

    -- Of a second packet the viewer reads only the number, the position,
    -- the target and the image block, with the first packet's geometry.
    local isSecond = header.position == 1
    root:add_le(fields.dataSetNumber, tvb(0, 1))
    root:add_le(fields.pairPosition, tvb(1, 1))
    local geometryItems = {
        root:add_le(fields.beamCount, tvb(2, 2)),
        root:add_le(fields.sampleCount, tvb(4, 2)),
        root:add_le(fields.halfAngleDeg, tvb(6, 4)),
    }
    root:add_le(fields.unused, tvb(10, 1))
    local targetValueItem = root:add_le(fields.targetValue, tvb(11, 4))
    root:add_le(fields.targetBeam, tvb(15, 2))
    root:add_le(fields.targetSample, tvb(17, 2))
    if isSecond then
        for _, item in ipairs(geometryItems) do item:append_text(" (not read in a second packet)") end
        targetValueItem:append_text(" (not read in a second packet)")
    end

    local geometry = role.geometry or header
    local blockSize = geometry.beams * geometry.samples
    local sizeItem = root:add(fields.imageBlockSize, blockSize):set_generated()
    if role.geometry then sizeItem:append_text(" (the first packet's geometry)") end
    local held = math.min(blockSize, length - kHeaderSize)
    if held > 0 then root:add(fields.imageBlock, tvb(kHeaderSize, held)) end
    if not blockFits(geometry, length) then
        sizeItem:add_proto_expert_info(experts.imageBlockTooLarge,
            string.format("Image block larger than packet: %d + %d bytes announced, %d received",
                kHeaderSize, blockSize, length))
    end

    local pairItem = root:add(fields.pair, roleTexts[role.kind]):set_generated()
    if role.partner then root:add(fields.pairFrame, role.partner):set_generated() end
    if role.kind == "skipped" then pairItem:add_proto_expert_info(experts.skippedForSync) end
    if role.kind == "wrong" then pairItem:add_proto_expert_info(experts.wrongPair) end

    pinfo.cols.info = string.format("Data set %d, %s", header.number,
        positionNames[header.position] or ("pairPosition " .. header.position))
    if role.kind ~= "first" and role.kind ~= "second" then
        pinfo.cols.info:append(" [" .. roleTexts[role.kind] .. "]")
    end
    return length
end

DissectorTable.get("udp.port"):add(kPort, fanview)
