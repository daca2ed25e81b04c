// How long the source page takes from an opened table to a preview on screen,
// for a table of 1,000,000 records against one of 1,000 in the same run, and
// how many records scrolling to the end loads. The preview holds no data, so
// the ratio should stay near 1 and the loads near the number of shown rows.
//
// Usage: wizard_preview_bench (on any Qt platform; offscreen is fine)
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTableView>

#include <cstdio>
#include <filesystem>

#include "dbf/dbf_table.h"
#include "tests/gui/make_dbf.h"
#include "tests/support/fixtures.h"
#include "wizard/preview_model.h"
#include "wizard/source_page.h"

namespace {

struct Measure {
  double ms;     // from the opened table to the painted preview
  long scrollLoads;
  int shownRows;
};

Measure measure(const std::filesystem::path& path) {
  auto table = DbfTable::Open(path.string());
  if (!table) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    std::exit(1);
  }
  table->trimMode = 3;
  QTableView view;
  view.resize(760, 400);
  // As the source page sets it up.
  view.verticalHeader()->hide();
  view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view.verticalHeader()->setDefaultSectionSize(view.fontMetrics().height() + 4);
  wizard::PreviewModel model;
  view.setModel(&model);
  view.show();
  QCoreApplication::processEvents();
  QElapsedTimer timer;
  timer.start();
  wizard::SourcePage::fillPreview(view, model, *table);
  view.viewport()->repaint();
  const double ms = double(timer.nsecsElapsed()) / 1e6;
  model.takeLoadCount();
  view.scrollToBottom();
  QCoreApplication::processEvents();
  view.viewport()->repaint();
  const long loads = model.takeLoadCount();
  return {ms, loads, view.viewport()->height() / view.verticalHeader()->defaultSectionSize()};
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  testsupport::TempDir temp;
  auto write = [&](const char* name, uint32_t n) {
    const auto path = temp / name;
    guitest::writeDbf(path, {{"NAME", 'C', 20}, {"QTY", 'N', 10}, {"NOTE", 'C', 40}}, n,
                      [](uint32_t r, size_t c) {
                        return c == 1 ? std::to_string(r) : "value " + std::to_string(r);
                      });
    return path;
  };
  const auto small = write("small.dbf", 1000);
  const auto large = write("large.dbf", 1000000);
  // Warm-up, then the measured pair.
  measure(small);
  const Measure base = measure(small);
  const Measure big = measure(large);
  std::printf("preview on screen: 1,000 records %.2f ms, 1,000,000 records %.2f ms, ratio %.2f\n",
              base.ms, big.ms, big.ms / base.ms);
  std::printf("scrolling to the end of 1,000,000 records loaded %ld records for %d shown rows\n",
              big.scrollLoads, big.shownRows);
  return 0;
}
