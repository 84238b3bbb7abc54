// server/storage/storage.h -- the storage engine's interface for the executor, in one include.
//
// The file layer (sys_io.h, dir_scan.h, storage_paths.h) and the key index (key_index.h) stay
// inside storage: a caller above reads and writes through records, rows and keys, never files.
#ifndef NORV_SERVER_STORAGE_STORAGE_H
#define NORV_SERVER_STORAGE_STORAGE_H

#include "server/storage/catalog.h"
#include "server/storage/delete_batch.h"
#include "server/storage/free_slots.h"
#include "server/storage/journal.h"
#include "server/storage/key_file.h"
#include "server/storage/record_write.h"
#include "server/storage/row_io.h"
#include "server/storage/table_admin.h"
#include "server/storage/table_cache.h"
#include "server/storage/table_def.h"
#include "server/storage/tmp_table.h"

#endif
