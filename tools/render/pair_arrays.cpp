// Sections: the row types; errors and handles; one geometry's arrays; the
// file.
#include "tools/render/pair_arrays.hpp"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <vector>

#include <hdf5.h>
#include <hdf5_hl.h>

#include "intake/packet.hpp"

namespace {

// Rows of /pairs and of each geometry's pair numbers per chunk, held in
// memory until written.
constexpr hsize_t kRowsPerChunk = 1024;
// "A low level": level 1 gains most of what deflate can on these blocks.
constexpr unsigned kDeflateLevel = 1;
// Image datasets grow by at least this many rows at a time, and are cut to
// the rows written at the end: growing one row per pair costs a B-tree
// update each time.
constexpr hsize_t kLeastGrowth = 256;

// --- The row types -------------------------------------------------------

struct PacketRow {
    uint8_t dataSetNumber;
    uint8_t pairPosition;
    uint16_t beamCount;
    uint16_t sampleCount;
    float halfAngleDeg;
    uint16_t targetBeam;
    uint16_t targetSample;
    uint32_t targetValue;
    uint32_t blockBytes;  // image bytes that arrived after the header
};

struct PairRow {
    uint64_t pair;
    int64_t firstTimeNs;
    int64_t secondTimeNs;
    PacketRow first;
    PacketRow second;
};

PacketRow packetRow(const uint8_t* bytes, size_t length)
{
    PacketHeader header;
    decodeHeader(bytes, length, header);
    return {header.dataSetNumber, header.pairPosition, header.beamCount,  header.sampleCount,
            header.halfAngleDeg,  header.targetBeam,   header.targetSample, header.targetValue,
            static_cast<uint32_t>(length - kPacketHeaderSize)};
}

// In memory the struct's own layout; in the file packed little-endian
// fields, so every reader on every machine gets the same bytes.
hid_t packetType(bool inFile)
{
    const hid_t type = H5Tcreate(H5T_COMPOUND, inFile ? 22 : sizeof(PacketRow));
    struct Field {
        const char* name;
        size_t memoryOffset;
        hid_t memoryType;
        hid_t fileType;
        size_t size;
    };
    const Field fields[] = {
        {"dataSetNumber", offsetof(PacketRow, dataSetNumber), H5T_NATIVE_UINT8, H5T_STD_U8LE, 1},
        {"pairPosition", offsetof(PacketRow, pairPosition), H5T_NATIVE_UINT8, H5T_STD_U8LE, 1},
        {"beamCount", offsetof(PacketRow, beamCount), H5T_NATIVE_UINT16, H5T_STD_U16LE, 2},
        {"sampleCount", offsetof(PacketRow, sampleCount), H5T_NATIVE_UINT16, H5T_STD_U16LE, 2},
        {"halfAngleDeg", offsetof(PacketRow, halfAngleDeg), H5T_NATIVE_FLOAT, H5T_IEEE_F32LE, 4},
        {"targetBeam", offsetof(PacketRow, targetBeam), H5T_NATIVE_UINT16, H5T_STD_U16LE, 2},
        {"targetSample", offsetof(PacketRow, targetSample), H5T_NATIVE_UINT16, H5T_STD_U16LE, 2},
        {"targetValue", offsetof(PacketRow, targetValue), H5T_NATIVE_UINT32, H5T_STD_U32LE, 4},
        {"blockBytes", offsetof(PacketRow, blockBytes), H5T_NATIVE_UINT32, H5T_STD_U32LE, 4},
    };
    size_t packed = 0;
    for (const Field& field : fields) {
        H5Tinsert(type, field.name, inFile ? packed : field.memoryOffset, inFile ? field.fileType : field.memoryType);
        packed += field.size;
    }
    return type;
}

hid_t pairType(bool inFile)
{
    const hid_t packet = packetType(inFile);
    const size_t packetSize = H5Tget_size(packet);
    const hid_t type = H5Tcreate(H5T_COMPOUND, inFile ? 24 + 2 * packetSize : sizeof(PairRow));
    H5Tinsert(type, "pair", inFile ? 0 : offsetof(PairRow, pair), inFile ? H5T_STD_U64LE : H5T_NATIVE_UINT64);
    H5Tinsert(type, "firstTimeNs", inFile ? 8 : offsetof(PairRow, firstTimeNs),
              inFile ? H5T_STD_I64LE : H5T_NATIVE_INT64);
    H5Tinsert(type, "secondTimeNs", inFile ? 16 : offsetof(PairRow, secondTimeNs),
              inFile ? H5T_STD_I64LE : H5T_NATIVE_INT64);
    H5Tinsert(type, "first", inFile ? 24 : offsetof(PairRow, first), packet);
    H5Tinsert(type, "second", inFile ? 24 + packetSize : offsetof(PairRow, second), packet);
    H5Tclose(packet);
    return type;
}

// --- Errors and handles --------------------------------------------------

// The library's innermost complaint ("unable to truncate a file which is
// already open", "Permission denied" in an errno text, ...).
herr_t keepInnermost(unsigned position, const H5E_error2_t* entry, void* text)
{
    if (position == 0 && entry->desc != nullptr) *static_cast<std::string*>(text) = entry->desc;
    return 0;
}

bool failed(const char* what, std::string& error)
{
    std::string detail;
    H5Ewalk2(H5E_DEFAULT, H5E_WALK_UPWARD, keepInnermost, &detail);
    H5Eclear2(H5E_DEFAULT);
    error = std::string("the HDF5 library could not ") + what + (detail.empty() ? "" : ": " + detail);
    return false;
}

void closeHandle(hid_t& handle)
{
    if (handle < 0) return;
    H5Oclose(handle);
    handle = H5I_INVALID_HID;
}

bool writeStringAttribute(hid_t object, const char* name, const std::string& value)
{
    const hid_t type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, H5T_VARIABLE);
    H5Tset_cset(type, H5T_CSET_UTF8);
    const hid_t space = H5Screate(H5S_SCALAR);
    const hid_t attribute = H5Acreate2(object, name, type, space, H5P_DEFAULT, H5P_DEFAULT);
    const char* text = value.c_str();
    const bool written = attribute >= 0 && H5Awrite(attribute, type, &text) >= 0;
    if (attribute >= 0) H5Aclose(attribute);
    H5Sclose(space);
    H5Tclose(type);
    return written;
}

// A chunked dataset of `rank` dimensions, empty, growing along the first.
// Dimensions of size 0 grow too: a chunk cannot be 0 wide.
hid_t createGrowing(hid_t parent, const char* name, hid_t type, int rank, const hsize_t* shape, const hsize_t* chunk,
                    bool compress)
{
    hsize_t maxShape[3];
    hsize_t chunkShape[3];
    for (int i = 0; i < rank; ++i) {
        maxShape[i] = i == 0 || shape[i] == 0 ? H5S_UNLIMITED : shape[i];
        chunkShape[i] = std::max<hsize_t>(chunk[i], 1);
    }
    const hid_t space = H5Screate_simple(rank, shape, maxShape);
    const hid_t properties = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(properties, rank, chunkShape);
    if (compress) H5Pset_deflate(properties, kDeflateLevel);
    const hid_t dataset = H5Dcreate2(parent, name, type, space, H5P_DEFAULT, properties, H5P_DEFAULT);
    H5Pclose(properties);
    H5Sclose(space);
    return dataset;
}

// Writes `count` rows of `memoryType` from `rows` at the end of a growing
// one-dimensional dataset that holds `written` rows.
bool appendRows(hid_t dataset, hid_t memoryType, const void* rows, hsize_t written, hsize_t count)
{
    if (count == 0) return true;
    const hsize_t total = written + count;
    if (H5Dset_extent(dataset, &total) < 0) return false;
    const hid_t fileSpace = H5Dget_space(dataset);
    const hid_t memorySpace = H5Screate_simple(1, &count, nullptr);
    const bool ok = H5Sselect_hyperslab(fileSpace, H5S_SELECT_SET, &written, nullptr, &count, nullptr) >= 0 &&
                    H5Dwrite(dataset, memoryType, memorySpace, fileSpace, H5P_DEFAULT, rows) >= 0;
    H5Sclose(memorySpace);
    H5Sclose(fileSpace);
    return ok;
}

// A dimension scale dataset counting 0 .. count - 1 (the beam or sample index).
hid_t createIndexScale(hid_t group, const char* name, uint16_t count)
{
    std::vector<uint16_t> index(count);
    for (uint16_t i = 0; i < count; ++i) index[i] = i;
    const hsize_t size = count;
    const hid_t space = H5Screate_simple(1, &size, nullptr);
    const hid_t scale = H5Dcreate2(group, name, H5T_STD_U16LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    H5Sclose(space);
    if (scale < 0) return scale;
    if ((count > 0 && H5Dwrite(scale, H5T_NATIVE_UINT16, H5S_ALL, H5S_ALL, H5P_DEFAULT, index.data()) < 0) ||
        H5DSset_scale(scale, name) < 0) {
        H5Dclose(scale);
        return H5I_INVALID_HID;
    }
    return scale;
}

}  // namespace

// --- One geometry's arrays -----------------------------------------------

struct ShapeArrays {
    uint16_t beams = 0;
    uint16_t samples = 0;
    hid_t group = H5I_INVALID_HID;
    hid_t images[2] = {H5I_INVALID_HID, H5I_INVALID_HID};  // first, second
    hid_t numbers = H5I_INVALID_HID;                        // the rows' pair numbers
    hsize_t rows = 0;                                       // images written
    hsize_t capacity = 0;                                   // the images' extent
    hsize_t numbersWritten = 0;
    std::vector<uint64_t> numbersHeld;
};

struct PairArraysFile {
    hid_t file = H5I_INVALID_HID;
    hid_t pairs = H5I_INVALID_HID;
    hid_t pairMemoryType = H5I_INVALID_HID;
    hid_t imageMemorySpace = H5I_INVALID_HID;  // of the last shape written
    bool compress = true;
    hsize_t pairsWritten = 0;
    std::vector<PairRow> pairsHeld;
    std::vector<ShapeArrays> shapes;
    std::vector<uint8_t> block;  // a block zero-filled past what arrived
};

namespace {

bool createShape(PairArraysFile& file, uint16_t beams, uint16_t samples, std::string& error)
{
    ShapeArrays shape;
    shape.beams = beams;
    shape.samples = samples;
    const std::string name = "/images/" + std::to_string(beams) + "x" + std::to_string(samples);
    shape.group = H5Gcreate2(file.file, name.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    if (shape.group < 0) return failed("create a group of images", error);
    file.shapes.push_back(shape);
    ShapeArrays& made = file.shapes.back();

    const hsize_t none = 0, numberChunk = kRowsPerChunk;
    made.numbers = createGrowing(made.group, "pair", H5T_STD_U64LE, 1, &none, &numberChunk, file.compress);
    if (made.numbers < 0 || H5DSset_scale(made.numbers, "pair") < 0) return failed("create the pair numbers", error);
    const hid_t beamScale = createIndexScale(made.group, "beam", beams);
    const hid_t sampleScale = createIndexScale(made.group, "sample", samples);
    bool scaled = beamScale >= 0 && sampleScale >= 0;
    const hsize_t shapeNow[3] = {0, beams, samples};
    const hsize_t chunk[3] = {1, beams, samples};
    const char* const names[2] = {"first", "second"};
    for (int i = 0; i < 2 && scaled; ++i) {
        made.images[i] = createGrowing(made.group, names[i], H5T_STD_U8LE, 3, shapeNow, chunk, file.compress);
        scaled = made.images[i] >= 0 && H5DSattach_scale(made.images[i], made.numbers, 0) >= 0 &&
                 H5DSattach_scale(made.images[i], beamScale, 1) >= 0 &&
                 H5DSattach_scale(made.images[i], sampleScale, 2) >= 0 &&
                 H5DSset_label(made.images[i], 0, "pair") >= 0 && H5DSset_label(made.images[i], 1, "beam") >= 0 &&
                 H5DSset_label(made.images[i], 2, "sample") >= 0;
    }
    if (beamScale >= 0) H5Dclose(beamScale);
    if (sampleScale >= 0) H5Dclose(sampleScale);
    if (!scaled) return failed("create the image arrays", error);
    return true;
}

ShapeArrays* shapeFor(PairArraysFile& file, uint16_t beams, uint16_t samples, std::string& error)
{
    for (ShapeArrays& shape : file.shapes)
        if (shape.beams == beams && shape.samples == samples) return &shape;
    if (!createShape(file, beams, samples, error)) return nullptr;
    return &file.shapes.back();
}

bool flushNumbers(ShapeArrays& shape)
{
    const bool ok = appendRows(shape.numbers, H5T_NATIVE_UINT64, shape.numbersHeld.data(), shape.numbersWritten,
                               shape.numbersHeld.size());
    shape.numbersWritten += shape.numbersHeld.size();
    shape.numbersHeld.clear();
    return ok;
}

bool flushPairs(PairArraysFile& file)
{
    const bool ok =
        appendRows(file.pairs, file.pairMemoryType, file.pairsHeld.data(), file.pairsWritten, file.pairsHeld.size());
    file.pairsWritten += file.pairsHeld.size();
    file.pairsHeld.clear();
    return ok;
}

// The image block of a packet read with the first packet's geometry: the
// bytes after the header, zero past those that arrived.
const uint8_t* blockOf(PairArraysFile& file, const uint8_t* bytes, size_t length, size_t blockSize)
{
    const size_t arrived = length - kPacketHeaderSize;
    if (arrived >= blockSize) return bytes + kPacketHeaderSize;
    file.block.assign(blockSize, 0);
    std::memcpy(file.block.data(), bytes + kPacketHeaderSize, arrived);
    return file.block.data();
}

bool writeImages(PairArraysFile& file, ShapeArrays& shape, const ArrayPair& pair)
{
    if (shape.rows == shape.capacity) {
        shape.capacity = std::max(kLeastGrowth, shape.capacity * 2);
        const hsize_t extent[3] = {shape.capacity, shape.beams, shape.samples};
        for (const hid_t images : shape.images)
            if (H5Dset_extent(images, extent) < 0) return false;
    }
    const size_t blockSize = size_t{shape.beams} * shape.samples;
    if (blockSize == 0) return true;
    const hsize_t start[3] = {shape.rows, 0, 0};
    const hsize_t count[3] = {1, shape.beams, shape.samples};
    closeHandle(file.imageMemorySpace);
    file.imageMemorySpace = H5Screate_simple(3, count, nullptr);
    const uint8_t* blocks[2] = {blockOf(file, pair.first, pair.firstLength, blockSize), nullptr};
    bool ok = true;
    for (int i = 0; i < 2 && ok; ++i) {
        // The second block is taken after the first is written: both may need the scratch block.
        if (i == 1) blocks[1] = blockOf(file, pair.second, pair.secondLength, blockSize);
        // A block is a whole chunk: uncompressed it goes to the file as it
        // is, past the chunk cache, which would only copy and clear it.
        if (!file.compress) {
            ok = H5Dwrite_chunk(shape.images[i], H5P_DEFAULT, 0, start, blockSize, blocks[i]) >= 0;
            continue;
        }
        const hid_t fileSpace = H5Dget_space(shape.images[i]);
        ok = H5Sselect_hyperslab(fileSpace, H5S_SELECT_SET, start, nullptr, count, nullptr) >= 0 &&
             H5Dwrite(shape.images[i], H5T_NATIVE_UINT8, file.imageMemorySpace, fileSpace, H5P_DEFAULT, blocks[i]) >=
                 0;
        H5Sclose(fileSpace);
    }
    return ok;
}

// Every dataset's last rows, and the images cut to the rows written.
bool finishRows(PairArraysFile& file)
{
    bool ok = flushPairs(file);
    for (ShapeArrays& shape : file.shapes) {
        ok = flushNumbers(shape) && ok;
        const hsize_t extent[3] = {shape.rows, shape.beams, shape.samples};
        for (const hid_t images : shape.images) ok = H5Dset_extent(images, extent) >= 0 && ok;
    }
    return ok;
}

void closeFile(PairArraysFile& file)
{
    for (ShapeArrays& shape : file.shapes) {
        for (hid_t& images : shape.images) closeHandle(images);
        closeHandle(shape.numbers);
        closeHandle(shape.group);
    }
    file.shapes.clear();
    closeHandle(file.pairs);
    if (file.imageMemorySpace >= 0) H5Sclose(file.imageMemorySpace);
    file.imageMemorySpace = H5I_INVALID_HID;
    if (file.pairMemoryType >= 0) H5Tclose(file.pairMemoryType);
    file.pairMemoryType = H5I_INVALID_HID;
    if (file.file >= 0) H5Fclose(file.file);
    file.file = H5I_INVALID_HID;
}

}  // namespace

// --- The file ------------------------------------------------------------

PairArrays::PairArrays() = default;

PairArrays::~PairArrays()
{
    if (file) closeFile(*file);
}

bool isArrayPath(const std::string& out)
{
    if (out.size() < 3) return false;
    std::string end = out.substr(out.size() - 3);
    std::transform(end.begin(), end.end(), end.begin(), [](unsigned char c) { return std::tolower(c); });
    return end == ".h5";
}

bool createPairArrays(PairArrays& arrays, const std::string& path, const PairArraysSettings& settings,
                      std::string& error)
{
    // Failures are told through `error`, not printed by the library.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    arrays.file = std::make_unique<PairArraysFile>();
    PairArraysFile& file = *arrays.file;
    file.compress = settings.compress;
    file.file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    if (file.file < 0) return failed("create the file", error);
    if (!writeStringAttribute(file.file, "source", settings.source) ||
        !writeStringAttribute(file.file, "version", "fanview " FANVIEW_VERSION))
        return failed("write the file's attributes", error);
    const hid_t images = H5Gcreate2(file.file, "/images", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    if (images < 0) return failed("create the images group", error);
    H5Gclose(images);

    file.pairMemoryType = pairType(false);
    const hid_t fileType = pairType(true);
    const hsize_t none = 0, chunk = kRowsPerChunk;
    file.pairs = createGrowing(file.file, "pairs", fileType, 1, &none, &chunk, file.compress);
    H5Tclose(fileType);
    if (file.pairs < 0 || H5DSset_label(file.pairs, 0, "pair") < 0) return failed("create the pairs table", error);
    file.pairsHeld.reserve(kRowsPerChunk);
    return true;
}

bool appendPairArrays(PairArrays& arrays, const ArrayPair& pair, std::string& error)
{
    PairArraysFile& file = *arrays.file;
    PairRow row{pair.number, pair.firstTimeNs, pair.secondTimeNs, packetRow(pair.first, pair.firstLength),
                packetRow(pair.second, pair.secondLength)};
    ShapeArrays* shape = shapeFor(file, row.first.beamCount, row.first.sampleCount, error);
    if (shape == nullptr) return false;
    if (!writeImages(file, *shape, pair)) return failed("write a pair's images", error);
    ++shape->rows;
    shape->numbersHeld.push_back(pair.number);
    if (shape->numbersHeld.size() == kRowsPerChunk && !flushNumbers(*shape))
        return failed("write the pair numbers", error);
    file.pairsHeld.push_back(row);
    if (file.pairsHeld.size() == kRowsPerChunk && !flushPairs(file)) return failed("write the pairs table", error);
    return true;
}

bool closePairArrays(PairArrays& arrays, std::string& error)
{
    if (!arrays.file) return true;
    PairArraysFile& file = *arrays.file;
    if (file.file < 0) {  // never created: createPairArrays has said why
        arrays.file.reset();
        return true;
    }
    bool ok = finishRows(file) || failed("write the last rows", error);
    if (ok && H5Fflush(file.file, H5F_SCOPE_GLOBAL) < 0) ok = failed("write the file out", error);
    closeFile(file);
    arrays.file.reset();
    return ok;
}
