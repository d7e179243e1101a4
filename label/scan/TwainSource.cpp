/*
 * Lists SANE devices, lets the user pick one and turns a scan into a 24-bit BMP in the temporary
 * folder. Acquire opens the chosen device or the first listed, sets the resolution, collects
 * frames until the device marks the last one, reduces the samples to eight bits and merges them
 * into one RGB image. The constructor initialises SANE and the destructor shuts it down, so the
 * object must outlive any use of a device. SelectSource passes its choice to Acquire through
 * FSource. Both clear FError first and leave it empty on a cancel, which is how a caller tells a
 * cancel from a failure.
 */
#include "label/scan/TwainSource.h"

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QImage>
#include <QListWidget>
#include <QProgressDialog>
#include <QTemporaryFile>
#include <QVBoxLayout>

#include <cstring>

#include "platform/win/Paths.h"

namespace {

std::string StatusText(SANE_Status s) { return sane_strstatus(s); }

// Scans at 254 dpi where the source lets us choose: one pixel is then a tenth of a millimetre,
// the label's unit, so the picture object gets the original's real size.
void SetLabelResolution(SANE_Handle h) {
  const SANE_Option_Descriptor* d = nullptr;
  // Option 0 holds the number of options, so the search starts at 1; a null descriptor marks the
  // end.
  for (SANE_Int i = 1; (d = sane_get_option_descriptor(h, i)) != nullptr; ++i) {
    if (!d->name || std::strcmp(d->name, SANE_NAME_SCAN_RESOLUTION) != 0) continue;
    // An inactive or read-only option is left alone, and the scan then runs at the device's own
    // resolution.
    if (!SANE_OPTION_IS_SETTABLE(d->cap) || !SANE_OPTION_IS_ACTIVE(d->cap)) return;
    SANE_Word value = 0;
    // The option's type decides the encoding: a fixed-point word has 16 fraction bits, so 254 is
    // passed as 254 * 65536 = 16646144.
    if (d->type == SANE_TYPE_INT) value = 254;
    else if (d->type == SANE_TYPE_FIXED) value = SANE_FIX(254);
    else return;
    SANE_Int info = 0;
    sane_control_option(h, i, SANE_ACTION_SET_VALUE, &value, &info);  // the source may round it
    return;
  }
}

// Closes the device (cancelling a running scan first) however the transfer ends.
struct TDeviceGuard {
  SANE_Handle h = nullptr;
  // Set once sane_start has succeeded and never reset, because SANE wants sane_cancel after a
  // completed scan too.
  bool started = false;
  ~TDeviceGuard() {
    if (!h) return;
    if (started) sane_cancel(h);
    sane_close(h);
  }
};

}  // namespace

TTwainSourceManager::TTwainSourceManager() {
  SANE_Int version = 0;
  FLoaded = sane_init(&version, nullptr) == SANE_STATUS_GOOD;
}

TTwainSourceManager::~TTwainSourceManager() {
  if (FLoaded) sane_exit();
}

std::vector<TTwainSourceManager::TSource> TTwainSourceManager::Sources() const {
  std::vector<TSource> out;
  if (!FLoaded) return out;
  const SANE_Device** list = nullptr;
  // The array and its strings belong to SANE and last only until the next sane_get_devices or
  // sane_exit, so they are copied into out.
  if (sane_get_devices(&list, SANE_FALSE) != SANE_STATUS_GOOD || !list) return out;
  for (int i = 0; list[i]; ++i)
    out.push_back({list[i]->name, std::string(list[i]->vendor) + " " + list[i]->model});
  return out;
}

bool TTwainSourceManager::SelectSource(QWidget* owner) {
  FError.clear();
  const std::vector<TSource> sources = Sources();
  if (sources.empty()) {
    FError = "No scanner or camera was found.";
    return false;
  }
  QDialog dlg(owner);
  dlg.setWindowTitle(QStringLiteral("Select Source"));
  auto* layout = new QVBoxLayout(&dlg);
  auto* list = new QListWidget(&dlg);
  list->setObjectName(QStringLiteral("SourceList"));
  for (const TSource& s : sources) {
    auto* item = new QListWidgetItem(QString::fromStdString(s.ProductName + " (" + s.Name + ")"), list);
    item->setData(Qt::UserRole, QString::fromStdString(s.Name));
    if (s.Name == FSource) list->setCurrentItem(item);
  }
  // Without a former choice, or when that device is gone, the first row is selected so that OK has
  // something to return.
  if (!list->currentItem()) list->setCurrentRow(0);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
  QObject::connect(list, &QListWidget::itemDoubleClicked, &dlg, &QDialog::accept);
  layout->addWidget(list);
  layout->addWidget(buttons);
  if (dlg.exec() != QDialog::Accepted || !list->currentItem()) return false;
  FSource = list->currentItem()->data(Qt::UserRole).toString().toStdString();
  return true;
}

bool TTwainSourceManager::Acquire(QWidget* owner) {
  FError.clear();
  FAcquiredFile.clear();
  if (!FLoaded) {
    FError = "The scanner access (SANE) could not be initialised.";
    return false;
  }
  // The fallback to the first listed device stays in this local; FSource remains empty and the
  // next call looks again.
  std::string name = FSource;
  if (name.empty()) {
    const std::vector<TSource> sources = Sources();
    if (sources.empty()) {
      FError = "No scanner or camera was found.";
      return false;
    }
    name = sources.front().Name;
  }
  TDeviceGuard dev;
  SANE_Status st = sane_open(name.c_str(), &dev.h);
  if (st != SANE_STATUS_GOOD) {
    // A failed open leaves nothing to close, so the guard is disarmed.
    dev.h = nullptr;
    FError = "The source \"" + name + "\" could not be opened: " + StatusText(st);
    return false;
  }

  // Has to come before sane_start, since the resolution decides the size of the frames.
  SetLabelResolution(dev.h);
  QProgressDialog progress(QStringLiteral("Acquiring a picture..."), QStringLiteral("Cancel"), 0, 100, owner);
  progress.setWindowModality(Qt::WindowModal);
  progress.setMinimumDuration(500);

  // One picture: one frame, or three (red, green, blue) from a three-pass scanner.
  int width = 0, height = 0;
  bool color = false;
  int depth = 8;
  std::vector<std::uint8_t> gray;
  std::vector<std::uint8_t> rgb[3];
  std::vector<std::uint8_t> interleaved;
  bool last = false;
  while (!last) {
    st = sane_start(dev.h);
    if (st == SANE_STATUS_CANCELLED) return false;
    if (st != SANE_STATUS_GOOD) {
      FError = "The scan could not be started: " + StatusText(st);
      return false;
    }
    dev.started = true;
    SANE_Parameters par;
    // These values are exact only after sane_start; before it they are an estimate.
    st = sane_get_parameters(dev.h, &par);
    if (st != SANE_STATUS_GOOD) {
      FError = "The scan parameters could not be read: " + StatusText(st);
      return false;
    }
    // The division that yields the height relies on bytes_per_line being positive.
    if (par.pixels_per_line <= 0 || par.bytes_per_line <= 0 || (par.depth != 1 && par.depth != 8 && par.depth != 16)) {
      FError = "The source delivers a picture format that cannot be read.";
      return false;
    }
    width = par.pixels_per_line;
    depth = par.depth;
    last = par.last_frame;
    std::vector<std::uint8_t> frame;
    // A device that cannot know the height beforehand, such as a hand scanner, reports -1 lines;
    // the frame then just grows, and no percentage is shown.
    if (par.lines > 0) frame.reserve(static_cast<std::size_t>(par.lines) * static_cast<std::size_t>(par.bytes_per_line));
    std::vector<SANE_Byte> buf(64 * 1024);
    for (;;) {
      SANE_Int len = 0;
      st = sane_read(dev.h, buf.data(), static_cast<SANE_Int>(buf.size()), &len);
      if (st == SANE_STATUS_EOF) break;
      if (st == SANE_STATUS_CANCELLED) return false;
      if (st != SANE_STATUS_GOOD) {
        FError = "The picture could not be read from the source: " + StatusText(st);
        return false;
      }
      frame.insert(frame.end(), buf.begin(), buf.begin() + len);
      if (par.lines > 0) {
        const double total = double(par.lines) * par.bytes_per_line;
        // Held at 99 because reaching the maximum of 100 resets the dialog, while a three-pass
        // scan may have frames to come. With 90 lines of 360 bytes, 16200 of 32400 bytes give 50.
        progress.setValue(static_cast<int>(std::min(99.0, frame.size() * 100.0 / total)));
      }
      // Lets a click on Cancel arrive, as this loop otherwise blocks the event loop.
      QApplication::processEvents();
      if (progress.wasCanceled()) return false;
    }
    // An incomplete last line is dropped: 1000 bytes at 300 per line give 3 lines, and the frame
    // is cut to 900 bytes.
    height = static_cast<int>(frame.size() / static_cast<std::size_t>(par.bytes_per_line));
    frame.resize(static_cast<std::size_t>(height) * static_cast<std::size_t>(par.bytes_per_line));
    // Each line to 8-bit samples.
    const int channels = par.format == SANE_FRAME_RGB ? 3 : 1;
    // Holds the samples without the padding a source may put at the end of its lines.
    std::vector<std::uint8_t> samples(static_cast<std::size_t>(width) * channels * height);
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* line = frame.data() + static_cast<std::size_t>(y) * par.bytes_per_line;
      for (int i = 0; i < width * channels; ++i) {
        std::uint8_t v;
        // The leftmost pixel is the highest bit: for i = 10 this tests byte 1 with mask 0x20.
        if (depth == 1) v = (line[i / 8] & (0x80 >> (i % 8))) ? 0 : 255;  // 1 is black
        else if (depth == 16) v = line[2 * i + 1];  // the high byte of a little-endian sample
        else v = line[i];
        samples[static_cast<std::size_t>(y) * width * channels + i] = v;
      }
    }
    // Colour planes go to fixed slots, so the three passes may arrive in any order.
    switch (par.format) {
      case SANE_FRAME_GRAY: gray = std::move(samples); break;
      case SANE_FRAME_RGB: interleaved = std::move(samples); color = true; break;
      case SANE_FRAME_RED: rgb[0] = std::move(samples); color = true; break;
      case SANE_FRAME_GREEN: rgb[1] = std::move(samples); color = true; break;
      case SANE_FRAME_BLUE: rgb[2] = std::move(samples); color = true; break;
      default:
        FError = "The source delivers a picture format that cannot be read.";
        return false;
    }
  }
  progress.setValue(100);
  if (width <= 0 || height <= 0) {
    FError = "The source delivered an empty picture.";
    return false;
  }
  QImage image(width, height, QImage::Format_RGB888);
  for (int y = 0; y < height; ++y) {
    uchar* out = image.scanLine(y);
    for (int x = 0; x < width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * width + x;
      std::uint8_t r, g, b;
      if (!interleaved.empty()) {
        r = interleaved[3 * i]; g = interleaved[3 * i + 1]; b = interleaved[3 * i + 2];
      } else if (color) {
        // A plane that is missing or shorter than the last frame counts as 0 instead of being read
        // past its end.
        auto at = [&](int c) { return rgb[c].size() > i ? rgb[c][i] : std::uint8_t(0); };
        r = at(0); g = at(1); b = at(2);
      } else {
        r = g = b = gray.size() > i ? gray[i] : 0;
      }
      out[3 * x] = r; out[3 * x + 1] = g; out[3 * x + 2] = b;
    }
  }
  QTemporaryFile file(QString::fromStdString(orv::paths::TempDir() + "/TWBXXXXXX.bmp"));
  // The file must outlive this object, because the caller loads it later by name.
  file.setAutoRemove(false);
  if (!file.open() || !image.save(&file, "BMP")) {
    FError = "The picture could not be written to the temporary folder: " + file.errorString().toStdString();
    // With automatic removal off, a partly written file has to be deleted here.
    if (!file.fileName().isEmpty()) QFile::remove(file.fileName());
    return false;
  }
  file.close();
  FAcquiredFile = file.fileName().toStdString();
  return true;
}
