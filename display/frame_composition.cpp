#include "display/frame_composition.hpp"

#include <opencv2/highgui.hpp>

cv::Mat mosaic;

void openMosaicWindow() { cv::namedWindow(kWindowName, 0); }

// Stand-in until the fan display lands: a black mosaic.
void buildMosaic(const PacketPair&) { mosaic.create(kMosaicRows, kMosaicCols, CV_8UC3); mosaic.setTo(0); }

void showMosaic() { cv::imshow(kWindowName, mosaic); }

void composeFrame(const PacketPair& pair)
{
    buildMosaic(pair);
    showMosaic();
}
