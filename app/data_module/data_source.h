// OrvDataSource: the link between a dataset of the data module and the
// controls that show it (a grid's model, a pick list). It only names the
// dataset; a grid model follows the dataset itself through
// rzv::RzvDataSetObserver.
#pragma once

#include "engine/query/dataset/dataset.h"

namespace orv {

struct OrvDataSource {
  rzv::RzvDataSet* DataSet = nullptr;
};

}  // namespace orv
