// Reading a UDF volume into the in-memory tree: the anchor and volume descriptor sequences, the
// partition and logical volume with its maps, the sparing table or the virtual allocation table,
// the integrity descriptor, the file set, and folders (at mount the root, the others when first
// looked up, or on a volume that takes no changes when first looked into; such a volume's folders
// are also listed by name straight from the medium). Also the tree's own operations (nodes, lookup) and the address translations.
//
// Every length taken from the medium is bounded before it is used; a volume that breaks a bound
// is refused with UDF_MALFORMED and the reason in VCB::failReason.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "driver/records/Records.h"

namespace orv::driver {

bool FindAnchor(IRP_CONTEXT* ctx, MEDIA_INFO& mi, uint32_t sessionStart);
// Why a medium whose anchor reads holds no volume that reads (the anchor names no sequence, or
// neither copy of it reads), for the log; "" when there is no anchor or the volume reads.
std::string BrokenAnchorReason(IRP_CONTEXT* ctx, MEDIA_INFO& mi, uint32_t sessionStart);
// With `vatBlock` the virtual allocation table is loaded from that absolute block instead of being
// looked for behind the last written block (a repair that found an older table).
NTSTATUS ReadUdfVolume(IRP_CONTEXT* ctx, VCB& vcb, uint32_t volumeStart, uint32_t vatBlock = 0xFFFFFFFF);
// Loads the virtual allocation table whose entry lies at absolute block `block`: 0 when the block
// reads and holds an acceptable table (vcb.vat and previousVat set), an error code otherwise.
NTSTATUS LoadVatAt(IRP_CONTEXT* ctx, VCB& vcb, uint32_t block);
NTSTATUS LoadFolder(IRP_CONTEXT* ctx, VCB& vcb, DIR_NODE& folder);
NTSTATUS ReadIntegrityTime(IRP_CONTEXT* ctx, VCB& vcb, int64_t* time);

uint32_t VatLookup(const VCB& vcb, uint32_t block);
NTSTATUS PartitionToAbsolute(const VCB& vcb, uint32_t block, uint32_t* sector);
NTSTATUS AbsoluteToPartition(const VCB& vcb, uint32_t sector, uint32_t* block);
uint32_t SparingLookup(const VCB& vcb, uint32_t sector);

// Tree.
std::unique_ptr<DIR_NODE> CreateFolderNode(VCB& vcb, std::u16string name, bool withDots);
std::unique_ptr<DIR_NODE> CreateFileNode(VCB& vcb, std::u16string name);
// Looks a name up among a folder's children (case-insensitive on the long name, exact on the
// short name); loads the folder from the medium first when it is not loaded. A folder found is
// loaded too on a volume that takes changes; on one that takes none it is loaded when something
// looks into it. Null when not found or not loadable.
DIR_NODE* FindChild(IRP_CONTEXT* ctx, VCB& vcb, DIR_NODE& folder, std::u16string_view name);
// Loads a folder of the medium that is not loaded yet (nothing for any other node).
NTSTATUS EnsureFolderLoaded(IRP_CONTEXT* ctx, VCB& vcb, DIR_NODE& folder);
// The names of a folder's children as its identifiers on the medium list them, in their order,
// with the attributes the identifiers give (directory, hidden), without loading the folder:
// `each` gets each with its index among the folder's identifiers (from 1; the file that stands
// for the space kept from use has its index but is never listed) and returns false to stop.
// Identifiers before index `from` are passed over without decoding their names; with
// `withNames` false no name is decoded or checked (`each` gets empty ones: for a count). For the
// folders of a volume that takes no changes, where the medium is what the tree would hold.
// STATUS_INVALID_DEVICE_REQUEST for a node not on the medium; a folder that does not load does
// not list either (its status, and a line in the log).
NTSTATUS ListFolderNames(IRP_CONTEXT* ctx, VCB& vcb, const DIR_NODE& folder, uint64_t from, bool withNames,
                         const std::function<bool(std::u16string&& name, uint32_t attributes, uint64_t index)>& each);
// The partition blocks (start, count) an entry named by a node's kind-3 extent uses: the
// extended attributes' entry and its data, or a stream folder with its identifiers and every
// stream's entry and data.
NTSTATUS CollectNamedEntryBlocks(IRP_CONTEXT* ctx, VCB& vcb, const Extent& named,
                                 std::vector<std::pair<uint32_t, uint32_t>>* runs);
// The link count of a folder not loaded (two and one per subfolder), counted from its
// identifiers once; a loaded folder keeps its own.
NTSTATUS CountSubfolders(IRP_CONTEXT* ctx, VCB& vcb, DIR_NODE& folder);
DIR_NODE* GetParent(DIR_NODE* node);
void SetNodeTimes(DIR_NODE& node, int64_t creation, int64_t access, int64_t write);

// A readable name for a driver result code ("no acceptable virtual allocation table").
std::string UdfCodeText(NTSTATUS code);

}  // namespace orv::driver
