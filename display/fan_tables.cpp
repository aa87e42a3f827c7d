#include "display/fan_tables.hpp"

FanGeometry fanGeometry;
cv::Mat sampleTable(kFanRows, kFanCols, CV_32FC1, cv::Scalar(0));
cv::Mat beamTable(kFanRows, kFanCols, CV_32FC1, cv::Scalar(0));
cv::Mat fanMapPoints(kFanRows, kFanCols, CV_16SC2);
cv::Mat fanMapFractions(kFanRows, kFanCols, CV_16UC1);

// Stand-in until the fan display lands.
void buildFanTables() {}
