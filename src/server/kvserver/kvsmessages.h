// The client protocol's message table as one list: for every used code its
// request name, executor, event tag and argument layout. Codes 18 and 19
// have two rows each (the older meaning up to protocol version 5). Codes
// not listed (64, 68, 69, 90, 91, 93-97) have no decoder.
//
// KVS_MESSAGE(code, NAME, executor, "TAG", layout); the tag is "" when the
// executor writes no event line.
#ifndef ZR_SERVER_KVSERVER_KVSMESSAGES_H
#define ZR_SERVER_KVSERVER_KVSMESSAGES_H

// Argument layouts of the decoders (wire order in kvsdecoders.cpp).
enum KvsLayout {
  // Value 0, as the first enumerator. The most shared layout: codes 0-8, 20, 21, 29, 30, 37, 44,
  // 47, 48, 51, 54-57, 60, 72, 81, 83, 84, the newer 18 and 19, and the older 19 use it. The
  // executors shown for 51, 54-57 and 60 read only the first object's id and server, the flag that
  // its ids could be mapped, and the client request number.
  kLayoutObject,
  // Only code 7 uses it.
  kLayoutObjectKeep,
  // Only code 79 uses it. That code writes the same event tag "TGOB" as code 7, so an event line
  // alone does not tell the two apart.
  kLayoutSelectionObjectKeep,
  // Used by codes 52, 53, 61, 66, 67, 71 and 82. For 52, number1 and number2 are the major and
  // minor number passed to revertToVersion. For 53 and 61, the same two fields go to getVersion
  // and commitVersion in the same places. Example: a revert to 2.1 arrives as number1 2 and
  // number2 1.
  kLayoutObjectVersion,
  // Only code 65 uses it.
  kLayoutObjectVersionTwoCounted,
  // Only code 70 uses it.
  kLayoutObjectVersionComment733,
  // Only code 50 uses it. The executor reads flag as the changed-only switch: when set, an
  // experimental version equal to the committed one is reverted instead of checked in. Example:
  // flag set and no difference found, then the document goes back to the committed number and the
  // answer is 0. number1, number2 and text1 reach checkInVersion only when the check-in really
  // runs.
  kLayoutCheckIn,
  // Only code 63 uses it. The first object, number1 and number2 name the version, and the second
  // object is the one linked to it. The executor answers 37 when either object belongs to another
  // server.
  kLayoutObjectVersionDest,
  // Codes 77 and 78 share it.
  kLayoutConfigurationJob,
  // Only code 76 uses it.
  kLayoutConfigurationJobComment,
  // Only code 58 uses it. r_Duplicate passes both ids to the database's duplicate and copies the
  // stored content named in the first object's record. Either object on another server gives 37.
  kLayoutTwoObjects,
  // Only code 16 uses it.
  kLayoutLink,
  // Codes 15, 17, 27, 59 and 74 use it.
  kLayoutObjectOptional,
  // Only code 14 uses it.
  kLayoutInsDoc,
  // Codes 28 and 75 use it.
  kLayoutObjectThreeOptional,
  // Codes 38 and 73 use it.
  kLayoutObjectPortThreeOptional,
  // Only code 36 uses it.
  kLayoutDelivery,
  // Only code 12 uses it.
  kLayoutRecordRange,
  // Codes 9 and 34 use it.
  kLayoutWholeText,
  // Code 49 uses it, and so does code 18 when the client's protocol version is at most
  // kVersionOldDeletes.
  kLayoutIdList,
  // Codes 10 and 35 use it.
  kLayoutIdListOptional,
  // Only code 11 uses it. It shares the tag "TQID" with code 80.
  kLayoutFlagIdListOptional,
  // Only code 80 uses it.
  kLayoutSelectionIdListOptional,
  // Only code 33 uses it.
  kLayoutTwoIdLists,
  // Only code 31 uses it.
  kLayoutTwoIdListsFlag5,
  // Codes 22 and 23 use it.
  kLayoutMoveCopy,
  // Only code 24 uses it.
  kLayoutIdentify,
  // Only code 26 uses it.
  kLayoutFlagOptional,
  // Codes 32 and 85 use it.
  kLayoutTwoOptional,
  // Codes 39 and 40 use it.
  kLayoutRemoteRecord,
  // Only code 45 uses it.
  kLayoutProgramRecord,
  // Only code 41 uses it.
  kLayoutPipedRemote,
  // Only code 46 uses it.
  kLayoutPipedProgram,
  // Only code 43 uses it.
  kLayoutGlobalId,
  // Only code 62 uses it. r_UserInGroups passes text1 and text2 to userInGroups. Without an
  // object, its only tests are the break (36) and the database's error, never 37 or 38.
  kLayoutTwoCounted,
  // Codes 87 and 89 use it.
  kLayoutProgress,
  // Only code 88 uses it.
  kLayoutProgressCounted,
  // Only code 92 uses it.
  kLayoutOneCounted,
  // Only code 86 uses it.
  kLayoutNone,
  kLayoutLevel,
  kLayoutReady,
  kLayoutBreak,
};

// Queued codes (the three run-at-once codes 13, 25 and 42 are handled apart).
#define KVS_QUEUED_MESSAGES(KVS_MESSAGE)                                                           \
  KVS_MESSAGE(0, GETLINKBYSRC, r_GetLinkBySrc, "TLBS", kLayoutObject)                              \
  KVS_MESSAGE(1, GETLINKBYDST, r_GetLinkByDst, "TLBD", kLayoutObject)                              \
  KVS_MESSAGE(2, GETDOCBYANCHOR, r_GetDocByAnchor, "TDBA", kLayoutObject)                          \
  KVS_MESSAGE(3, GETCHILDCOLL, r_GetChildColl, "TCHC", kLayoutObject)                              \
  KVS_MESSAGE(4, GETPARENTCOLL, r_GetParentColl, "TPAC", kLayoutObject)                            \
  KVS_MESSAGE(5, GETCHILDDOCCOLL, r_GetChildDocColl, "TCHD", kLayoutObject)                        \
  KVS_MESSAGE(6, GETPARENTDOCCOLL, r_GetParentDocColl, "TPAD", kLayoutObject)                      \
  KVS_MESSAGE(7, GETOBJECT, r_GetObject, "TGOB", kLayoutObjectKeep)                                \
  KVS_MESSAGE(8, GETANCHORS, r_GetAnchors, "TGAN", kLayoutObject)                                  \
  KVS_MESSAGE(9, GETOBJBYQUERY, r_GetObjByQuery, "TOBQ", kLayoutWholeText)                         \
  KVS_MESSAGE(10, GETOBJBYQUERYCOLL, r_GetObjByQueryColl, "TQCO", kLayoutIdListOptional)           \
  KVS_MESSAGE(11, OBJECTBYIDQUERY, r_ObjectByIdQuery, "TQID", kLayoutFlagIdListOptional)           \
  KVS_MESSAGE(12, GETTEXT, r_GetText, "TTXT", kLayoutRecordRange)                                  \
  KVS_MESSAGE(14, INSDOC, r_InsDoc, "TIDO", kLayoutInsDoc)                                         \
  KVS_MESSAGE(15, INSANCH, r_InsAnch, "TIAN", kLayoutObjectOptional)                               \
  KVS_MESSAGE(16, INSLINK, r_InsLink, "TILI", kLayoutLink)                                         \
  KVS_MESSAGE(17, INSCOLL, r_InsColl, "TICO", kLayoutObjectOptional)                               \
  KVS_MESSAGE(18, DESTBYSRC, r_DestBySrc, "TDBS", kLayoutObject)                                   \
  KVS_MESSAGE(19, SRCSBYDEST, r_SrcsByDest, "TSBD", kLayoutObject)                                 \
  KVS_MESSAGE(20, DELLINK, r_DelLink, "TDLI", kLayoutObject)                                       \
  KVS_MESSAGE(21, DELCOLL, r_DelColl, "TDCO", kLayoutObject)                                       \
  KVS_MESSAGE(22, MVCPDOCSCOLL, r_MvCpDocsColl, "TMDC", kLayoutMoveCopy)                           \
  KVS_MESSAGE(23, MVCPCOLLSCOLL, r_MvCpCollsColl, "TMCC", kLayoutMoveCopy)                         \
  KVS_MESSAGE(24, IDENTIFY, r_Identify, "TIDE", kLayoutIdentify)                                   \
  KVS_MESSAGE(26, COMMAND, r_Command, "TCOM", kLayoutFlagOptional)                                 \
  KVS_MESSAGE(27, CHANGEOBJECT, r_ChangeObject, "TCOB", kLayoutObjectOptional)                     \
  KVS_MESSAGE(28, EDITTEXT, r_EditText, "TNTX", kLayoutObjectThreeOptional)                        \
  KVS_MESSAGE(29, GETANDLOCK, r_GetAndLock, "TGAL", kLayoutObject)                                 \
  KVS_MESSAGE(30, UNLOCK, r_Unlock, "TUNL", kLayoutObject)                                         \
  KVS_MESSAGE(31, INCOLLECTIONS, r_InCollections, "TCOI", kLayoutTwoIdListsFlag5)                  \
  KVS_MESSAGE(32, INSERTOBJECT, r_InsertObject, "TIOB", kLayoutTwoOptional)                        \
  KVS_MESSAGE(33, INCOLLSCLUSTER, r_InCollsCluster, "TCCI", kLayoutTwoIdLists)                     \
  KVS_MESSAGE(34, GETOBJBYFTQUERY, r_GetObjByFtQuery, "TFTQ", kLayoutWholeText)                    \
  KVS_MESSAGE(35, GETOBJBYFTQUERYCOLL, r_GETOBJBYFTQUERYCOLL, "TFTC", kLayoutIdListOptional)       \
  KVS_MESSAGE(36, PIPEDOCUMENT, r_PipeDocument, "TPDO", kLayoutDelivery)                           \
  KVS_MESSAGE(37, DELETEOBJECT, r_DeleteObject, "TDOB", kLayoutObject)                             \
  KVS_MESSAGE(38, PUTDOCUMENT, r_PutDocument, "TUDO", kLayoutObjectPortThreeOptional)              \
  KVS_MESSAGE(39, GETREMOTE, r_GetRemote, "TGRM", kLayoutRemoteRecord)                             \
  KVS_MESSAGE(40, GETREMOTECHILDREN, r_GetRemoteChildren, "TGRC", kLayoutRemoteRecord)             \
  KVS_MESSAGE(41, PIPEREMOTE, r_PipeRemote, "TPRM", kLayoutPipedRemote)                            \
  KVS_MESSAGE(43, MAPID, r_mapId, "TMID", kLayoutGlobalId)                                         \
  KVS_MESSAGE(44, GETCHILDREN, r_GetChildren, "TCHI", kLayoutObject)                               \
  KVS_MESSAGE(45, GETCGI, r_GetCGI, "TGCG", kLayoutProgramRecord)                                  \
  KVS_MESSAGE(46, PIPECGI, r_PipeCGI, "TPCG", kLayoutPipedProgram)                                 \
  KVS_MESSAGE(47, SETUSERLOCK, r_SetUserLock, "TSUL", kLayoutObject)                               \
  KVS_MESSAGE(48, RELEASEUSERLOCK, r_ReleaseUserLock, "TRUL", kLayoutObject)                       \
  KVS_MESSAGE(49, GETOBJECTSTATS, r_GetObjectStats, "TGOS", kLayoutIdList)                         \
  KVS_MESSAGE(50, CHECKINVERSION, r_CheckInVersion, "TCIV", kLayoutCheckIn)                        \
  KVS_MESSAGE(51, CHECKOUTVERSION, r_CheckOutVersion, "TCOV", kLayoutObject)                       \
  KVS_MESSAGE(52, REVERTTOVERSION, r_RevertToVersion, "TRTV", kLayoutObjectVersion)                \
  KVS_MESSAGE(53, GETVERSION, r_GetVersion, "", kLayoutObjectVersion)                              \
  KVS_MESSAGE(54, GETCOMMITTEDVERSION, r_GetCommittedVersion, "TGCV", kLayoutObject)               \
  KVS_MESSAGE(55, GETEXPERIMENTALVERSION, r_GetExperimentalVersion, "TGEV", kLayoutObject)         \
  KVS_MESSAGE(56, GETVERSIONHISTORY, r_GetVersionHistory, "TGVH", kLayoutObject)                   \
  KVS_MESSAGE(57, GETACTUALVERSION, r_GetActualVersion, "TGAV", kLayoutObject)                     \
  KVS_MESSAGE(58, DUPLICATE, r_Duplicate, "TDUP", kLayoutTwoObjects)                               \
  KVS_MESSAGE(59, CHANGEOBJECT2, r_ChangeObject2, "TCOB2", kLayoutObjectOptional)                  \
  KVS_MESSAGE(60, GETFINALVERSION, r_GetFinalVersion, "TGFV", kLayoutObject)                       \
  KVS_MESSAGE(61, COMMITVERSION, r_CommitVersion, "TCTV", kLayoutObjectVersion)                    \
  KVS_MESSAGE(62, USERINGROUPS, r_UserInGroups, "TUIG", kLayoutTwoCounted)                         \
  KVS_MESSAGE(63, ZR_LINKDOCUMENTVERSION, r_LinkDocumentVersion, "TLDV", kLayoutObjectVersionDest) \
  KVS_MESSAGE(65, ZR_INSERT_VERSION, r_InsertVersion, "TIVN", kLayoutObjectVersionTwoCounted)      \
  KVS_MESSAGE(66, ZR_DELETE_VERSION, r_DeleteVersion, "TDVN", kLayoutObjectVersion)                \
  KVS_MESSAGE(67, ZR_PURGE_VERSIONS, r_PurgeVersions, "TPVS", kLayoutObjectVersion)                \
  KVS_MESSAGE(70, ZR_INSERT_CONFIGURATION, r_InsertConfiguration, "TICN",                          \
              kLayoutObjectVersionComment733)                                                      \
  KVS_MESSAGE(71, ZR_DELETE_CONFIGURATION, r_DeleteConfiguration, "TDCN", kLayoutObjectVersion)    \
  KVS_MESSAGE(72, ZR_GET_CONFIGURATION_HISTORY, r_GetConfigurationHistory, "TGCH", kLayoutObject)  \
  KVS_MESSAGE(73, ZR_PUT_VERSION, r_PutVersion, "TPVN", kLayoutObjectPortThreeOptional)            \
  KVS_MESSAGE(74, ZR_CHANGE_VERSION, r_ChangeVersion, "TCVN", kLayoutObjectOptional)               \
  KVS_MESSAGE(75, ZR_EDIT_VERSION, r_EditVersion, "TEVN", kLayoutObjectThreeOptional)              \
  KVS_MESSAGE(76, ZR_SAVE_CONFIGURATION, r_SaveConfiguration, "TSCN",                              \
              kLayoutConfigurationJobComment)                                                      \
  KVS_MESSAGE(77, ZR_LOAD_CONFIGURATION, r_LoadConfiguration, "TLCN", kLayoutConfigurationJob)     \
  KVS_MESSAGE(78, ZR_RESTORE_CONFIGURATION, r_RestoreConfiguration, "TRCN",                        \
              kLayoutConfigurationJob)                                                             \
  KVS_MESSAGE(79, ZR_RETRIEVE_OBJECT, r_RetrieveObject, "TGOB", kLayoutSelectionObjectKeep)        \
  KVS_MESSAGE(80, ZR_RETRIEVE_OBJECTS, r_RetrieveObjects, "TQID", kLayoutSelectionIdListOptional)  \
  KVS_MESSAGE(81, ZR_RETRIEVE_CHILDREN, r_RetrieveChildren, "TRCH", kLayoutObject)                 \
  KVS_MESSAGE(82, ZR_FREE_VERSION, r_FreeVersion, "TFVN", kLayoutObjectVersion)                    \
  KVS_MESSAGE(83, ZR_LOCK_VERSION, r_LockVersion, "TLKV", kLayoutObject)                           \
  KVS_MESSAGE(84, ZR_UNLOCK_VERSION, r_UnlockVersion, "TULV", kLayoutObject)                       \
  KVS_MESSAGE(85, ZR_INSERT_VERSION_ANCHOR, r_InsertVersionAnchor, "TIVA", kLayoutTwoOptional)     \
  KVS_MESSAGE(86, ZR_START_PROGRESS, r_StartProgress, "TSPS", kLayoutNone)                         \
  KVS_MESSAGE(87, ZR_END_PROGRESS, r_EndProgress, "TEPS", kLayoutProgress)                         \
  KVS_MESSAGE(88, ZR_UPDATE_PROGRESS_STATUS, r_UpdateProgressStatus, "TUPS",                       \
              kLayoutProgressCounted)                                                              \
  KVS_MESSAGE(89, ZR_GET_PROGRESS_STATUS, r_GetProgressStatus, "TGPS", kLayoutProgress)            \
  KVS_MESSAGE(92, ZR_EXECUTE_ZRDAP, r_ExecuteZRDAP, "TEHD", kLayoutOneCounted)

// The older meanings of codes 18 and 19 (protocol version 5 and below).
#define KVS_OLD_MESSAGES(KVS_MESSAGE)                        \
  KVS_MESSAGE(18, DELDOCS, r_DelDocs, "TDDO", kLayoutIdList) \
  KVS_MESSAGE(19, DELANCH, r_DelAnch, "TDAN", kLayoutObject)

// The last protocol version with the older meanings of 18 and 19.
const int kVersionOldDeletes = 5;

#endif
