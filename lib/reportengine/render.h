// The outputs of a laid-out report: PDF (Cairo's PDF surface, fonts embedded
// as subsets, text extractable), images (PNG, JPEG, BMP and GIF of the first
// page, TIFF of every page) and the Office Open XML workbook (libxlsxwriter).
// Each throws CReportError on failure; EMF and unknown image formats are
// refused with CReportError::kInvalidArgument.
#pragma once

#include <string>
#include <string_view>

#include "reportengine/page.h"
#include "reportengine/text.h"

namespace reportengine {

struct CPdfOptions {
  // The document's creation date as "YYYY-MM-DDThh:mm:ss"; empty: now. Tests
  // fix it so that two renders give the same bytes.
  std::string creationDate;
};

CBytes RenderPdf(const CRenderedReport& report, CTextEngine& text, const CPdfOptions& options = {});

struct CImageOptions {
  std::string outputFormat = "TIFF";  // PNG, JPEG, BMP, GIF, TIFF (any case)
  double dpiX = 96, dpiY = 96;
};
// Reads the device information XML (<DeviceInfo><OutputFormat/><DpiX/><DpiY/>).
CImageOptions ParseImageDeviceInfo(std::string_view deviceInfo);
CBytes RenderImage(const CRenderedReport& report, CTextEngine& text, const CImageOptions& options);
// The MIME type and file extension of an image output format.
std::string ImageMimeType(const std::string& format);

CBytes RenderExcel(const CRenderedReport& report);

// A page as 0x00RRGGBB pixels at the resolution, as the image outputs and the
// viewer's screen draw it.
struct CPixels {
  int width = 0, height = 0;
  std::vector<std::uint32_t> data;
};
CPixels RasterizePage(const CPage& page, CTextEngine& text, double dpiX, double dpiY);
CBytes EncodePng(const CPixels& pixels);

}  // namespace reportengine
