#include "tools/web/mosaic_layout.hpp"

#include <nlohmann/json.hpp>

#include "display/camera_panel.hpp"
#include "display/fan_canvas.hpp"
#include "display/frame_composition.hpp"

std::string mosaicLayoutJson(bool cameraOn)
{
    // Fan A: the canvas below the camera panel, as it is. Fan B: the canvas
    // turned a quarter turn clockwise into columns 0-399, so canvas (row i,
    // column j) lands at mosaic (row j, column kFanRows - 1 - i).
    const int fanAColumn = kMosaicCols - kFanCols;
    const nlohmann::json fanA = {{"apexX", fanAColumn + kApexColumn}, {"apexY", kMosaicRows - kFanRows},
                                 {"left", fanAColumn},                {"top", kMosaicRows - kFanRows},
                                 {"right", kMosaicCols},              {"bottom", kMosaicRows}};
    const nlohmann::json fanB = {{"apexX", kFanRows - 1}, {"apexY", kApexColumn}, {"left", 0},
                                 {"top", 0},              {"right", kFanRows},    {"bottom", kFanCols}};
    // The camera panel: the top right corner, above fan A.
    const nlohmann::json camera = {{"left", kMosaicCols - kPanelCols}, {"top", 0},         {"right", kMosaicCols},
                                   {"bottom", kPanelRows},             {"on", cameraOn}};
    const nlohmann::json layout = {{"mosaicWidth", kMosaicCols},
                                   {"mosaicHeight", kMosaicRows},
                                   {"fanRadius", kFanRadius},
                                   {"nearBlankSamples", kNearBlankSamples},
                                   {"fans", {{"A", fanA}, {"B", fanB}}},
                                   {"camera", camera}};
    return layout.dump();
}
