// The hand-written drive double of the tests: a recorder or reader that answers every call at
// once with nothing (a zeroed record and 0), its device record (name, read-only) excepted. A
// test derives from it and overrides the few calls whose answers it is about (a disc's records,
// a drive that is not ready, a failing call); the device record is in FInfo, what
// GetDeviceInfo returns in FInfoResult. Tests that need a drive holding and writing real discs,
// or one that fails as hardware fails, use the virtual drives and their faults (`vdrive fault`)
// instead; the writing engine's own tests have their recording double in engine/tests.
#pragma once

#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "platform/com/Com.h"
#include "platform/orvhw/OrvHw.h"

class TFakeDrive : public TComObject<ICDRDevice> {
 public:
  TFakeDrive(const std::string& name, bool readOnly) {
    std::memset(&FInfo, 0, sizeof(FInfo));
    std::memcpy(FInfo.Name, name.data(), std::min(name.size(), sizeof(FInfo.Name)));
    FInfo.ReadOnly = readOnly ? 1 : 0;
  }
  TDeviceInfo FInfo;
  std::int32_t FInfoResult = 0;
  std::int32_t GetDeviceInfo(TDeviceInfo* info) override {
    *info = FInfo;
    return FInfoResult;
  }
  std::int32_t Lock() override { return 0; }
  std::int32_t Unlock() override { return 0; }
  std::int32_t SetMediaEvents(bool) override { return 0; }
  std::int32_t SetMonitor(bool) override { return 0; }
  std::int32_t IsReady() override { return 0; }
  std::int32_t Reset() override { return 0; }
  std::int32_t Eject() override { return 0; }
  std::int32_t GetLastError(TSenseData*) override { return 0; }
  std::int32_t LoadMedium() override { return 0; }
  std::int32_t QueryInfo(void*) override { return 0; }
  std::int32_t GetCapabilities(TCapabilities*) override { return 0; }
  std::int32_t CorrectGaps(TDiscInfo*, std::int32_t) override { return 0; }
  std::int32_t GetTrackInfo(std::int32_t, orv::hw::TTrackInfo*, std::int32_t) override { return 0; }
  std::int32_t GetDiskInfo(TDiscInfo*, std::int32_t) override { return 0; }
  bool GetTOC(TTOC*) override { return false; }
  std::int32_t ReadCDText(std::int32_t, std::uint8_t*) override { return 0; }
  std::int32_t SetReadMode(const orv::hw::TTrackInfo*, std::int32_t) override { return 0; }
  std::int32_t GetReadProc(TProcEntry<TReadProc>*) override { return 0; }
  bool SetReadSpeed(std::int32_t) override { return false; }
  std::int32_t SetReadRetries(std::int32_t) override { return 0; }
  std::int32_t GetAudioStatus(TAudioStatus*) override { return 0; }
  std::int32_t PlayAudio(std::int32_t, std::int32_t) override { return 0; }
  std::int32_t ExecuteRequest(void*) override { return 0; }
  std::int32_t GetRecorderInfo(TRecorderInfo*) override { return 0; }
  std::int32_t InitWrite(std::int32_t, bool, std::int32_t, TWriteParameters*) override { return 0; }
  std::int32_t RecoverTrack(std::int32_t) override { return 0; }
  std::int32_t CloseSession(std::int32_t, bool) override { return 0; }
  std::int32_t EraseDisc(std::int32_t) override { return 0; }
  std::int32_t SendCueSheet(const TCueSheet*) override { return 0; }
  bool CheckWriteRetry(const TSRB*) override { return false; }
  std::int32_t GetRecorderLastError(const TSenseData*) override { return 0; }
  std::int32_t GetWriteErrorInfo(TWriteErrorInfo*) override { return 0; }
  std::int32_t GetCommandProc(TProcEntry<TCommandProc>*) override { return 0; }
  std::int32_t GetWriteProc2(TProcEntry<TPrepareProc>*) override { return 0; }
  std::int32_t GetWriteProc(TProcEntry<TWriteProc>*) override { return 0; }
};

class TFakeHardwareList : public TComObject<IHardwareList> {
 public:
  std::vector<ComPtr<IUnknown>> Items;
  HRESULT GetItem(std::int32_t index, IUnknown** item) override {
    if (index < 0 || index >= static_cast<std::int32_t>(Items.size())) return E_FAIL;
    *item = Items[index].Get();
    (*item)->AddRef();
    return S_OK;
  }
  std::int32_t GetCount() override { return static_cast<std::int32_t>(Items.size()); }
};
