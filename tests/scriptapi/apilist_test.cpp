/*
 * Guards the names that scripts can use. One test starts the client executable with a script that
 * writes its globals to a file, parses that file and the expected list into the same Api form, and
 * reports each difference as a line of text. The other registers the functions within the test
 * process and compares the number of registrations per table with the number of listed names,
 * which catches a name registered twice. Both rest on parseExpected, so a change to the API needs
 * a matching change in the list.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "script/luainterface.h"
#include "scriptapi/framework.h"
#include "scriptapi/game.h"
#include "support/subprocess.h"
#include "support/testfiles.h"

// The script API as a started client shows it: every global function, every singleton with
// exactly its functions, every class with its Lua base and its own functions. A missing name
// and an extra one both fail, so the API cannot drift from this list; and each name is
// registered once.

namespace {

using testsupport::Subprocess;
using testsupport::TempDir;

// One entry per line; indented lines continue the entry above. "globals:" lists global
// functions, "g_name:" a singleton's functions, "class Name < Base:" a class's own functions.
// The engine's own root class comes first, then the framework, then the game layer.
constexpr const char* EXPECTED_API = R"(class LuaObject < LuaObject: getClassName getFieldsTable
globals: torect topoint tocolor tosize recttostring pointtostring colortostring sizetostring iptostring
    stringtoip listSubnetAddresses ucwords regexMatch
g_platform: spawnProcess getProcessId isProcessRunning copyFile fileExists removeFile killProcess getTempPath
    openUrl getCPUName getTotalSystemMemory getMemoryUsage getOSName getFileModificationTime getDevice
    getDeviceShortName getOsShortName isDesktop isMobile isBrowser isConsole openDir
g_app: setName setCompactName setOrganizationName isRunning isStopping getName getCompactName getVersion
    getBuildCompiler getBuildDate getBuildRevision getBuildCommit getBuildType getBuildArch getOs
    getStartupOptions exit restart isOnInputEvent optimize forceEffectOptimization setDrawEffectOnTop getFps
    getGraphicsFps getProcessingFps getMaxFps setMaxFps getTargetFps setTargetFps resetTargetFps
    isDrawingTexts setDrawTexts setLoadingAsyncTexture isEncrypted isScaled setHUDScale
    setCreatureInformationScale setAnimatedTextScale setStaticTextScale doScreenshot doMapScreenshot
g_crypt: genUUID setMachineUUID getMachineUUID encrypt decrypt rsaSetPublicKey rsaSetPrivateKey rsaGetSize
    crc32 sha256
g_clock: micros millis seconds realMillis realMicros
g_configs: getSettings get loadSettings load unload create saveSettings
g_logger: log fireOldMessages setLogFile setOnLog debug info warning error fatal setLevel getLevel
g_http: setUserAgent setEnableTimeOutOnReadWrite addCustomHeader get post download ws wsSend wsClose cancel
g_modules: discoverModules autoLoadModules discoverModule ensureModuleLoaded unloadModules reloadModules
    getModule getModules getCurrentModule enableAutoReload
g_dispatcher: addEvent addEventEx scheduleEvent scheduleEventEx cycleEvent cycleEventEx deferEvent
    deferEventEx
g_resources: addSearchPath setupUserWriteDir setWriteDir searchAndAddPackages removeSearchPath fileExists
    fileExistsInWorkDir directoryExists getRealDir getWorkDir getUserDir getWriteDir getSearchPaths
    getRealPath listDirectoryFiles getDirectoryFiles readFileContents readFileContentsFromWorkDir
    writeFileContents guessFilePath isFileType getFileName getFileTime makeDir deleteFile resolvePath
    fileChecksum fileSha256 fileSha256InWorkDir writeDownloadedFile writeDownloadedFileToWorkDir
    extractDownloadedArchive extractDownloadedArchiveToWorkDir extractDownloadedZip writeFileContentsToWorkDir
    filesChecksums selfChecksum updateFiles updateExecutable createArchive decompressArchive
g_stats: types get clear clearAll pause resume getSlow clearSlow getSleepTime resetSleepTime getWidgetsInfo
g_proxy: addProxy removeProxy clear setMaxActiveProxies getProxies getProxiesDebugInfo getPing
g_window: move resize show hide poll maximize restoreMouseCursor setSystemCursor showMouse hideMouse setTitle
    setMouseCursor setMinimumSize setFullscreen setVerticalSync setIcon setClipboardText getDisplaySize
    getClipboardText getPlatformType getDisplayWidth getDisplayHeight getUnmaximizedSize getSize getWidth
    getHeight getUnmaximizedPos getPosition getX getY getMousePosition getKeyboardModifiers isKeyPressed
    isMouseButtonPressed isVisible isFullscreen isMaximized hasFocus getDisplayDensity setKeyDelay
g_mouse: loadCursors addCursor pushCursor popCursor isCursorChanged setUseNativeCursor isUsingNativeCursor
    isPressed getCursorId
g_graphics: getViewportSize getVendor getRenderer getVersion
g_atlas: getStats
g_textures: preload clearCache liveReload
g_ui: clearStyles importStyle getStyle getStyleName getStyleClass loadUI loadUIFromString displayUI
    createWidget createWidgetFromVOVA getRootWidget getDraggingWidget getPressedWidget setDebugBoxesDrawing
    isDrawingDebugBoxes isMouseGrabbed isKeyboardGrabbed
g_html: load destroy addGlobalStyle getRootWidget createWidgetFromHTML
g_fonts: clearFonts importFont importFontWithSize fontExists
g_particles: importParticle getEffectsTypes terminate
g_shaders: createShader createFragmentShader createFragmentShaderFromCode setupMapShader setupTextShader
    setupItemShader setupOutfitShader setupMountShader addMultiTexture getShader clear
g_sounds: preload play getChannel stopAll enableAudio disableAudio setAudioEnabled isAudioEnabled setPosition
    createSoundEffect isEaxEnabled loadClientFiles getAudioFileNameById
class LoginHttp < LuaObject: create httpLogin cancel
class Config < LuaObject: save setValue setList getValue getList exists remove setNode getNode getNodeSize
    getOrCreateNode mergeNode getFileName clear
class Module < LuaObject: load unload reload canReload canUnload isLoaded isReloadble isSandboxed
    getDescription getName getAuthor getWebsite getVersion getSandbox isAutoLoad getAutoLoadPriority
class Event < LuaObject: cancel execute isCanceled isExecuted
class ScheduledEvent < Event: nextCycle ticks remainingTicks delay cyclesExecuted maxCycles
class UIWidget < LuaObject: create addChild insertChild removeChild removeChildByIndex focusChild
    focusNextChild focusPreviousChild lowerChild raiseChild moveChildToIndex reorderChildren lockChild
    unlockChild mergeStyle applyStyle addAnchor removeAnchor fill centerIn breakAnchors updateParentLayout
    updateLayout lock unlock focus lower raise grabMouse ungrabMouse grabKeyboard ungrabKeyboard
    bindRectToParent destroy destroyChildren removeChildren hideChildren showChildren setId setWidgetId
    setParent setLayout setRect setStyle setStyleFromNode setEnabled setDisabled setVisible setDisplay
    getDisplay setOverflow getOverflow setConditionIf setOn setChecked setFocusable setPhantom setDraggable
    setFixedSize setClipping setLastFocusReason setAutoFocusPolicy setAutoRepeatDelay setVirtualOffset
    isVisible isEffectivelyVisible isChildLocked hasChild getChildIndex getMarginRect getPaddingRect
    getChildrenRect getAnchoredLayout getAnchors getAnchorType getRootParent getChildAfter getChildBefore
    getChildById getChildByPos getChildByIndex getChildByState getChildByStyleName getNearestChild
    recursiveGetChildById recursiveGetChildByPos recursiveGetChildByState recursiveGetChildren
    recursiveGetChildrenByPos recursiveGetChildrenByMarginPos recursiveGetChildrenByState
    recursiveGetChildrenByStyleName backwardsGetWidgetById resize move rotate hide show disable enable
    isActive isEnabled isDisabled isFocused isHovered isChildHovered isPressed isFirst isMiddle isLast
    isAlternate isChecked isOn isDragging isHidden isExplicitlyEnabled isExplicitlyVisible isFocusable
    isPhantom isDraggable isFixedSize isClipping isDestroyed isFirstOnStyle isTextWrap hasChildren
    containsMarginPoint containsPaddingPoint containsPoint intersects intersectsMargin intersectsPadding getId
    getSource getParent getFocusedChild getHoveredChild getChildren getReverseChildren getFirstChild
    getLastChild getLayout getStyle getChildCount getLastFocusReason getAutoFocusPolicy getAutoRepeatDelay
    getVirtualOffset getStyleName getLastClickPosition setX setY setWidth setHeight setSize setMinWidth
    setMaxWidth setMinHeight setMaxHeight setMinSize setMaxSize setPosition setColor setBackgroundColor
    setBackgroundOffsetX setBackgroundOffsetY setBackgroundOffset setBackgroundWidth setBackgroundHeight
    setBackgroundSize setBackgroundRect setIcon setIconColor setIconOffsetX setIconOffsetY setIconOffset
    setIconWidth setIconHeight setIconSize setIconRect setIconClip setIconAlign setBorderWidth
    setBorderWidthTop setBorderWidthRight setBorderWidthBottom setBorderWidthLeft setBorderColor
    setBorderColorTop setBorderColorRight setBorderColorBottom setBorderColorLeft setMargin
    setMarginHorizontal setMarginVertical setMarginTop setMarginRight setMarginBottom setMarginLeft setPadding
    setPaddingHorizontal setPaddingVertical setPaddingTop setPaddingRight setPaddingBottom setPaddingLeft
    setOpacity setRotation setTop setBottom setRight setLeft setPlacement getX getY getPosition getCenter
    getWidth getHeight getSize getRect getMinWidth getMaxWidth getMinHeight getMaxHeight getMinSize getMaxSize
    getColor getBackgroundColor getBackgroundOffsetX getBackgroundOffsetY getBackgroundOffset
    getBackgroundWidth getBackgroundHeight getBackgroundSize getBackgroundRect getIconColor getIconOffsetX
    getIconOffsetY getIconOffset getIconWidth getIconHeight getIconSize getIconRect getIconClip getIconAlign
    getBorderTopColor getBorderRightColor getBorderBottomColor getBorderLeftColor getBorderTopWidth
    getBorderRightWidth getBorderBottomWidth getBorderLeftWidth getImageSource getMarginTop getMarginRight
    getMarginBottom getMarginLeft getPaddingTop getPaddingRight getPaddingBottom getPaddingLeft getOpacity
    getRotation setImageSource setImageClip setImageOffsetX setImageOffsetY setImageOffset setImageWidth
    setImageHeight setImageSize setImageRect setImageColor setImageFixedRatio setImageRepeated setImageSmooth
    setImageAutoResize setImageBorderTop setImageBorderRight setImageBorderBottom setImageBorderLeft
    setImageBorder getImageClip getImageOffsetX getImageOffsetY getImageOffset getImageWidth getImageHeight
    getImageSize getImageRect getImageColor isImageFixedRatio isImageSmooth isImageAutoResize
    getImageBorderTop getImageBorderRight getImageBorderBottom getImageBorderLeft getImageTextureWidth
    getImageTextureHeight resizeToText clearText setText setColoredText setTextAlign setTextOffset setTextWrap
    setTextAutoResize setTextVerticalAutoResize setTextHorizontalAutoResize setFont setFontScale setTTFFont
    setStroke setShader getText getDrawText getTextAlign getTextOffset getFont getTextSize hasShader
    disableUpdateTemporarily getNextWidget getPrevWidget hasAnchoredLayout isOnHtml append prepend insert html
    remove getHtmlId setBackgroundDrawOrder setImageDrawOrder setIconDrawOrder setTextDrawOrder
    setBorderDrawOrder querySelectorAll querySelector getTextByPos setEventListener removeEventListener
    hasEventListener setTextOverflowLength setTextOverflowCharacter
class UILayout < LuaObject: update updateLater applyStyle addWidget removeWidget disableUpdates enableUpdates
    setParent getParentWidget isUpdateDisabled isUpdating isUIAnchorLayout isUIBoxLayout isUIHorizontalLayout
    isUIVerticalLayout isUIGridLayout
class UIBoxLayout < UILayout: setSpacing setFitChildren
class UIVerticalLayout < UIBoxLayout: create setAlignBottom isAlignBottom
class UIHorizontalLayout < UIBoxLayout: create setAlignRight
class UIGridLayout < UILayout: create setCellSize setCellWidth setCellHeight setCellSpacing setFlow
    setNumColumns setNumLines getNumColumns getNumLines getCellSize getCellSpacing isUIGridLayout
class UIAnchorLayout < UILayout: create removeAnchors centerIn fill
class UITextEdit < UIWidget: create setCursorPos setSelection setCursorVisible setChangeCursorImage
    setTextHidden setValidCharacters setShiftNavigation setMultiline setEditable setSelectable
    setSelectionColor setSelectionBackgroundColor setMaxLength setTextVirtualOffset getTextVirtualOffset
    getTextVirtualSize getTextTotalSize moveCursorHorizontally moveCursorVertically appendText wrapText
    removeCharacter blinkCursor del paste copy cut selectAll clearSelection getDisplayedText getSelection
    getTextPos getCursorPos getMaxLength getSelectionStart getSelectionEnd getSelectionColor
    getSelectionBackgroundColor hasSelection isEditable isSelectable isCursorVisible isChangingCursorImage
    isTextHidden isShiftNavigation isMultiline
class UIQrCode < UIWidget: create getCode getCodeBorder setCode setCodeBorder
class ShaderProgram < LuaObject:
class PainterShaderProgram < LuaObject: addMultiTexture
class ParticleEffectType < LuaObject: create getName getDescription
class UIParticles < UIWidget: create addEffect setEffect clearEffects
class Server < LuaObject: create close isOpen acceptNext
class Connection < LuaObject: getIp
class Protocol < LuaObject: create connect disconnect isConnected isConnecting getConnection setConnection
    send recv setXteaKey getXteaKey generateXteaKey enableXteaEncryption enabledSequencedPackets
    enableChecksum
class InputMessage < LuaObject: create setBuffer getBuffer skipBytes getU8 getU16 getU32 getU64 getString
    peekU8 peekU16 peekU32 peekU64 decryptRsa getReadSize getUnreadSize getMessageSize eof
class OutputMessage < LuaObject: create setBuffer getBuffer reset addU8 addU16 addU32 addU64 addString
    addBytes addPaddingBytes encryptRsa getMessageSize setMessageSize getWritePos setWritePos
class SoundSource < LuaObject: create setName play stop isPlaying setGain setPosition setVelocity setFading
    setLooping setRelative setReferenceDistance setEffect removeEffect
class CombinedSoundSource < SoundSource:
class StreamSoundSource < SoundSource:
class SoundEffect < LuaObject: setPreset
class SoundChannel < LuaObject: play stop enqueue enable disable setGain getGain setEnabled isEnabled getId
globals: getOutfitColor getAngleFromPos getDirectionFromPos
g_things: loadAppearances loadStaticData resolveProficienciesFile loadDat loadVova isDatLoaded getDatSignature
    getContentRevision getThingType getThingTypes findThingTypeByAttr getProficiencyThings
    getCyclopediaItemName getRaceData getRacesByName getProficienciesFile
g_sprites: loadSpr unload isLoaded getSprSignature getSpritesCount
g_spriteAppearances: saveSpriteToFile saveSheetToFileBySprite
g_map: isLookPossible addThing addStaticText addAnimatedText getThing removeThingByPos removeThing
    removeThingColor colorizeThing clean cleanTile cleanTexts getTile getTiles setCentralPosition
    getCentralPosition getCreatureById removeCreatureById refreshMinimap getSpectators getSpectatorsInRange
    getSpectatorsInRangeEx findPath createTile setWidth setHeight getSize beginGhostMode endGhostMode
    findItemsById setFloatingEffect isDrawingFloatingEffects getMinimapColor isSightClear findEveryPath
    getSpectatorsByPattern
g_minimap: clean loadImage saveImage loadQvmm saveQvmm
g_satelliteMap: loadDirectory loadFloors clear hasChunksForFloor hasChunksForView hasMinimapChunksForFloor
g_game: loginWorld playRecord cancelLogin forceLogout safeLogout walk autoWalk forceWalk turn stop look move
    moveToParentContainer rotate wrap use useWith useInventoryItem useInventoryItemWith findItemInContainers
    open openParent close refreshContainer attack cancelAttack follow cancelFollow cancelAttackAndFollow talk
    talkChannel talkPrivate openPrivateChannel requestChannels joinChannel leaveChannel closeNpcChannel
    openOwnChannel inviteToOwnChannel excludeFromOwnChannel partyInvite partyJoin partyRevokeInvitation
    partyPassLeadership partyLeave partyShareExperience sendPartyAnalyzerReset sendPartyAnalyzerPriceType
    sendPartyAnalyzerPriceValue requestOutfit changeOutfit addVip removeVip editVip editVipGroups setChaseMode
    setFightMode setPVPMode setSafeFight getChaseMode getFightMode getPVPMode getUnjustifiedPoints
    getOpenPvpSituations isSafeFight inspectNpcTrade buyItem sellItem closeNpcTrade requestTrade inspectTrade
    acceptTrade rejectTrade openRuleViolation closeRuleViolation cancelRuleViolation reportBug
    reportRuleViolation debugReport editText editList requestQuestLog requestQuestLine equipItem equipItemId
    mount requestItemInfo ping setPingDelay changeMapAwareRange canReportBugs canExivaOptions sendExivaOptions
    isOnline isLogging isDead isAttacking isFollowing isConnectionOk getPing getRecivedPacketsCount
    getRecivedPacketsSize getContainer getContainers getVips getAttackingCreature getFollowingCreature
    getServerBeat getLocalPlayer getProtocolGame getProtocolVersion setProtocolVersion getClientVersion
    setClientVersion setCustomOs getOs getCharacterName getWorldName getGMActions getFeature setFeature
    enableFeature disableFeature isGM answerModalDialog browseField seekInContainer buyStoreOffer
    sendRequestStoreSearch sendRequestStoreOfferById sendRequestStorePremiumBoost sendRequestUsefulThings
    sendRequestStoreHome requestTransactionHistory requestStoreOffers openStore transferCoins
    openTransactionHistory leaveMarket browseMarket createMarketOffer cancelMarketOffer acceptMarketOffer
    preyAction preyRequest bountyTaskAction weeklyTaskAction taskHuntingShopRequest taskHuntingShopPurchase
    bountyTalismanUpgrade bountyPreferredAction soulsealFightAction openPortableForgeRequest forgeRequest
    sendForgeBrowseHistoryRequest applyImbuement clearImbuement closeImbuingWindow selectImbuementItem
    selectImbuementScroll isUsingProtobuf enableTileThingLuaCallback isTileThingLuaCallbackEnabled
    stashWithdraw stashStowItem requestHighscore imbuementDurations requestBless sendQuickLoot
    requestQuickLootBlackWhiteList openContainerQuickLoot sendGmTeleport inspectionNormalObject
    inspectionObject inspectCharacter requestBestiary requestBestiaryOverview requestBestiarySearch
    BuyCharmRune requestCharacterInfo requestBosstiaryInfo requestBossSlootInfo requestBossSlotAction
    sendStatusTrackerBestiary sendCyclopediaHouseAuction getWalkMaxSteps setWalkMaxSteps sendOpenRewardWall
    requestOpenRewardHistory requestGetRewardDaily sendRequestTrackerQuestLog openWheel sendApplyWheelPoints
    gemAction sendWeaponProficiencyAction sendWeaponProficiencyApply sendStartOfflineTraining
    sendTutorialChangeVocation
g_gameConfig: loadFonts getSpriteSize isDrawingInformationByWidget isAdjustCreatureInformationBasedCropSize
    isUseCropSizeForUIDraw isExtendedViewUI getShieldBlinkTicks getCreatureNameFontName
    getAnimatedTextFontName getStaticTextFontName getWidgetTextFontName setLastSupportedVersion
g_client: setEffectAlpha setOwnSpellEffectAlpha setOtherPlayerSpellEffectAlpha setCreatureSpellEffectAlpha
    setBossAreaCreatureEffectAlpha setMissileAlpha
g_attachedEffects: getById registerByThing registerByImage remove clear
g_paperdolls: getById register remove clear
class ProtocolGame < Protocol: create sendExtendedOpcode
class Container < LuaObject: getItem getItems getItemsCount getSlotPosition getName getId getCapacity
    getContainerItem hasParent isClosed isUnlocked hasPages getSize getFirstIndex
class AttachableObject < LuaObject: getAttachedEffects attachEffect detachEffect detachEffectById
    getAttachedEffectById clearAttachedEffects attachParticleEffect detachParticleEffectByName
    clearAttachedParticlesEffect getAttachedWidgets attachWidget detachWidget detachWidgetById
    getAttachedWidgetById
class Thing < AttachableObject: setId setShader setPosition setMarked setAnimate isMarked getId getTile
    getPosition getStackPos getMarketData getNpcSaleData getMeanPrice getStackPriority getParentContainer
    isItem isMonster isNpc isCreature isEffect isMissile isPlayer isLocalPlayer isGround isGroundBorder
    isOnBottom isOnTop isContainer isForceUse isMultiUse isRotateable isNotMoveable isPickupable isIgnoreLook
    isStackable isHookSouth isTranslucent isFullGround isMarketable isUsable isWrapable isUnwrapable
    isTopEffect isLyingCorpse getDefaultAction getClassification getCyclopediaType getProficiencyId
    setHighlight isHighlighted getExactSize getScaleFactor setScaleFactor canAnimate isAmmo hasExpireStop
    hasWearout
class Creature < Thing: create getId getMasterId getName getHealthPercent getManaPercent getSpeed getBaseSpeed
    getSkull getShield getEmblem getType getIcon getIcons setOutfit getOutfit getDirection getStepDuration
    getStepProgress getWalkTicksElapsed getStepTicksLeft setDirection setSkullTexture setShieldTexture
    setEmblemTexture setTypeTexture setIconTexture setIconsTexture setStaticWalking setManaPercent
    showStaticSquare hideStaticSquare isWalking isInvisible isDead isRemoved canBeSeen jump setMountShader
    setNameShader getNameShader setDrawOutfitColor setDisableWalkAnimation isDisabledWalkAnimation
    isTimedSquareVisible getTimedSquareColor isStaticSquareVisible getStaticSquareColor setBounce setTyping
    getTyping sendTyping setTypingIconTexture getWidgetInformation setWidgetInformation isFullHealth isCovered
    getPaperdolls attachPaperdoll detachPaperdollById getPaperdollById clearPaperdolls setText getText
    clearText canShoot setVocation getVocation
class ThingType < LuaObject: create getId getClothSlot getCategory getSize getWidth getHeight getDisplacement
    getDisplacementX getDisplacementY getRealSize getLayers getNumPatternX getNumPatternY getNumPatternZ
    getAnimationPhases getGroundSpeed getMaxTextLength getLight getMinimapColor getLensHelp getElevation
    isGround isGroundBorder isOnBottom isOnTop isContainer isStackable isForceUse isMultiUse isWritable
    isChargeable isWritableOnce isFluidContainer isSplash isNotWalkable isNotMoveable blockProjectile
    isNotPathable setPathable isPickupable isHangable isHookSouth isHookEast isRotateable hasLight isDontHide
    isTranslucent hasDisplacement hasElevation hasFloorChange isLyingCorpse isAnimateAlways hasMiniMapColor
    hasLensHelp isFullGround isIgnoreLook isCloth isMarketable getMarketData getNpcSaleData getMeanPrice
    isUsable isWrapable isUnwrapable isTopEffect getSprites hasAttribute getClassification hasWearOut
    hasClockExpire hasExpire hasExpireStop isPodium getDefaultAction getName getDescription isAmmo isDualWield
    hasSkillWheelGem getSkillWheelGemQualityId getSkillWheelGemVocationId getCyclopediaType getProficiencyId
    getWeaponType getMinimumLevel getImbueSlots getRestrictVocation
class Item < Thing: create clone setCount setTooltip setTier getCount getSubType getCountOrSubType getId
    getTooltip getDurationTime getTier getCharges isStackable isMarketable isFluidContainer getMarketData
    getNpcSaleData getMeanPrice getClothSlot hasWearOut hasClockExpire hasExpire hasExpireStop
    getCyclopediaType getProficiencyId getWeaponType getMinimumLevel getImbueSlots getRestrictVocation
    isDualWield
class Effect < Thing: create setId setPermanent isPermanent
class Missile < Thing: create setId setPath
class AttachedEffect < LuaObject: create clone getId getSpeed setOnTop setSpeed setDisableWalkAnimation
    setOpacity setDuration getDuration setHideOwner setLoop setPermanent isPermanent setTransform setOffset
    setDirOffset setOnTopByDir setShader setSize canDrawOnUI setCanDrawOnUI attachEffect setDrawOrder setLight
    setBounce setPulse setFade setFollowOwner isFollowingOwner setDirection getDirection move
class Paperdoll < LuaObject: clone getId getSpeed setOnTop setSpeed setOpacity setOffset setDirOffset
    setOnTopByDir setShader setSizeFactor setPriority canDrawOnUI setCanDrawOnUI setOnlyAddon setAddons
    hasAddon setAddon removeAddon reset setColor setHeadColor setBodyColor setLegsColor setFeetColor
    getHeadColor getBodyColor getLegsColor getFeetColor setColorByOutfit setMountOffset setMountOnTopByDir
    setMountDirOffset setUseMountPattern setShowOnMount
class StaticText < LuaObject: create addMessage setText setFont setColor getColor
class AnimatedText < LuaObject: getText getOffset getColor
class Player < Creature:
class Npc < Creature:
class Monster < Creature:
class LocalPlayer < Player: unlockWalk lockWalk isWalkLocked canWalk setStates setSkill setHealth
    setTotalCapacity setFreeCapacity setExperience setLevel setMana setManaShield setMagicLevel setSoul
    setStamina setKnown setInventoryItem getStates getSkillLevel getSkillBaseLevel getSkillLevelPercent
    getHealth getMaxHealth getFreeCapacity getExperience getLevel getLevelPercent getMana getMaxMana
    getManaShield getMaxManaShield getMagicLevel getMagicLevelPercent getSoul getStamina
    getOfflineTrainingTime getStoreExpBoostTime getRegenerationTime getBaseMagicLevel getTotalCapacity
    getBaseCapacity getInventoryItem hasEquippedItemId getInventoryCount getInventoryItemIds getVocation
    getBlessings isPremium isKnown preWalk hasSight isAutoWalking stopAutoWalk isServerWalking isPreWalking
    isSupplyStashAvailable autoWalk getResourceBalance setResourceBalance getTotalMoney getHarmony isSerene
class Tile < AttachableObject: clean addThing getThing getThings getItems getThingStackPos getThingCount
    getTopThing removeThing getTopLookThing getTopUseThing getTopCreature getTopMoveThing getTopMultiUseThing
    getPosition getCreatures getGround isWalkable hasElevation hasFloorChange isCovered isCompletelyCovered
    isFullGround isFullyOpaque isLookPossible isEmpty isClickable isPathable hasCreatures select unselect
    isSelected setText getText setTimer getTimer setFill canShoot
class UIItem < UIWidget: create setItemId setItemCount setItemSubType setItemVisible setItem setVirtual
    setShowCount setShowDuration setShowCharges setDisplayCount clearItem getItemId getItemCount
    getItemSubType getItemCountOrSubType getItem isVirtual isItemVisible setFlipDirection getFlipDirection
class UIEffect < UIWidget: create setEffectId setEffectVisible setEffect setVirtual clearEffect getEffectId
    getEffect isVirtual isEffectVisible
class UIMissile < UIWidget: create setMissileId setMissileVisible setMissile setVirtual clearMissile
    getMissileId getMissile isVirtual isMissileVisible setDirection getDirection
class UISprite < UIWidget: create setSpriteId clearSprite getSpriteId setSpriteColor hasSprite
class UICreature < UIWidget: create setCreature setOutfit setCreatureSize getCreature getCreatureSize
    getDirection setDirection setCenter isCentered
class UIMap < UIWidget: create drawSelf movePixels setZoom zoomIn zoomOut followCreature setCameraPosition
    setMaxZoomIn setMaxZoomOut lockVisibleFloor unlockVisibleFloor setVisibleDimension setFloorViewMode
    setDrawNames setDrawHealthBars setDrawLights setLimitVisibleDimension setDrawManaBar setKeepAspectRatio
    setShader getShader getNextShader isSwitchingShader setMinimumAmbientLight setShadowFloorIntensity
    setLimitVisibleRange setDrawViewportEdge isDrawingNames isDrawingHealthBars isDrawingLights
    isLimitedVisibleDimension isDrawingManaBar isLimitVisibleRangeEnabled isKeepAspectRatioEnabled isInRange
    getVisibleDimension getFloorViewMode getFollowingCreature getCameraPosition getPosition getTile
    getMaxZoomIn getMaxZoomOut getZoom getMinimumAmbientLight getSpectators getSightSpectators
    setCrosshairTexture setDrawHighlightTarget setCursorAnimations setAntiAliasingMode setFloorFading
    clearTiles setDrawHarmony
class UIMinimap < UIWidget: create zoomIn zoomOut setZoom setMixZoom setMaxZoom setCameraPosition floorUp
    floorDown getTilePoint getTilePosition getTileRect getCameraPosition getMinZoom getMaxZoom getZoom
    getScale anchorPosition fillPosition centerInPosition setSatelliteMode setUseStaticMinimap
    isUseStaticMinimap isSatelliteMode setFloorSeparatorOpacity getFloorSeparatorOpacity
class UIProgressRect < UIWidget: create setPercent getPercent stop setDuration start showTime showProgress
    getTimeElapsed getDuration
class UIGraph < UIWidget: create clear createGraph getGraphsCount addValue setCapacity setTitle setShowLabels
    setShowInfo setLineWidth setLineColor setInfoText setInfoLineColor setTextBackground setGraphVisible
class UIMapAnchorLayout < UIAnchorLayout:
)";

// Names the expectation above holds that the client does not answer yet (or answers beyond
// it), because the subsystem that owns them has not landed. Each entry is a line of the
// comparison below ("missing g_game.walk", "extra InputMessage.getDouble", "base X Y").
// The list only shrinks: an entry that no longer differs fails the test too.
const std::set<std::string> KNOWN_GAPS = {};

// The globals every Lua state has before the engine adds anything.
const std::set<std::string> LUA_GLOBALS = { "_G", "_VERSION", "assert", "bit", "collectgarbage", "coroutine",
    "debug", "dofile", "error", "gcinfo", "getfenv", "getmetatable", "io", "ipairs", "jit", "load", "loadfile",
    "loadstring", "math", "module", "newproxy", "next", "os", "package", "pairs", "pcall", "print", "rawequal",
    "rawget", "rawset", "require", "select", "setfenv", "setmetatable", "string", "table", "tonumber", "tostring",
    "type", "unpack", "xpcall", "dofiles" };

// Sorts string-named globals into kinds of lines. A table whose own __name equals its global name
// and which has its own __baseName is a class; rawget keeps values inherited through a metatable
// from counting. Other tables with __baseName are reported only if the name ends in
// '_fieldmethods', 13 characters, with the number of keys beyond __name and __baseName. Functions
// inside plain tables are listed only when the name starts with g_. pairs visits a table's own
// keys, so inherited methods do not appear. The file is closed before the exit call so that its
// text is complete.
constexpr const char* DUMP_SCRIPT = R"(-- Writes every global of the started client as sorted lines, then quits.
local lines = {}
local function add(s) lines[#lines + 1] = s end
local function hasOwnFunctions(t)
  for _, v in pairs(t) do if type(v) == 'function' then return true end end
  return false
end
for name, value in pairs(_G) do
  if type(name) == 'string' then
    local kind = type(value)
    if kind == 'function' then
      add('function ' .. name)
    elseif kind == 'table' and rawget(value, '__baseName') ~= nil and rawget(value, '__name') == name then
      add('class ' .. name .. ' ' .. tostring(rawget(value, '__baseName')))
      for key, v in pairs(value) do
        if type(v) == 'function' then add('method ' .. name .. ' ' .. tostring(key)) end
      end
    elseif kind == 'table' and rawget(value, '__baseName') ~= nil then
      local own = 0
      for key in pairs(value) do if key ~= '__name' and key ~= '__baseName' then own = own + 1 end end
      if name:sub(-13) == '_fieldmethods' then add('fieldmethods ' .. name .. ' ' .. own) end
    elseif kind == 'table' then
      add('table ' .. name)
      if name:sub(1, 2) == 'g_' then for key, v in pairs(value) do
        if type(v) == 'function' then add('member ' .. name .. ' ' .. tostring(key)) end
      end end
    else
      add(kind .. ' ' .. name)
    end
  end
end
table.sort(lines)
local f = assert(io.open('api-dump.txt', 'w'))
f:write(table.concat(lines, '\n'), '\n')
f:close()
g_app.exit()
)";

// Common form of both sides: parseExpected fills it from the list and parseDump from the client's
// file, so the comparison knows neither text format. Each class in bases also has an entry in
// methods, possibly an empty set. differences depends on this, because it looks methods up with
// at, which throws for an absent key.
struct Api
{
    std::set<std::string> globals;                       // global functions
    std::map<std::string, std::set<std::string>> tables; // singletons and their functions
    // The root class is listed as its own base, LuaObject < LuaObject, so it needs no special case
    // when bases are compared.
    std::map<std::string, std::string> bases;            // class -> Lua base
    std::map<std::string, std::set<std::string>> methods; // class -> own functions
};

// Works in two passes: lines are first joined into one entry per heading, then each entry is split
// at its colon into a heading and a run of names. For example, "class UIQrCode < UIWidget: create
// getCode getCodeBorder setCode setCodeBorder" gives the base UIWidget and five methods. Order and
// line breaks in the list have no effect on the result, and since names go into sets, one written
// twice under a heading counts once.
Api parseExpected()
{
    Api api;
    std::vector<std::string> entries;
    std::istringstream in(EXPECTED_API);
    for (std::string line; std::getline(in, line);) {
        // A blank line would otherwise become an entry of its own, with no colon, and end up as a
        // singleton with an empty name.
        if (line.empty())
            continue;
        // The leading space marks a continuation. It is kept when the line is appended, and so
        // separates the last name of the line above from the first name of this one. An indented
        // line with nothing above it starts an entry instead, because entries.back() needs a
        // non-empty vector.
        if (line[0] == ' ' && !entries.empty())
            entries.back() += line;
        else
            entries.push_back(line);
    }
    for (const auto& entry : entries) {
        // Each entry must have a colon. Without one, find returns npos, npos + 1 wraps around to
        // 0, and the body would be the whole entry, with the heading read as a function name too.
        const size_t colon = entry.find(':');
        std::istringstream head(entry.substr(0, colon)), body(entry.substr(colon + 1));
        std::string kind, name, lt, base;
        // For a singleton the first word is already its name, such as g_clock, so kind doubles as
        // the table key in the last branch.
        head >> kind;
        // Every branch below sets this pointer, so the insertion loop can use it without a null
        // check. The nodes of a std::map stay in place, so a pointer to a mapped set remains valid
        // as the map grows.
        std::set<std::string>* into = nullptr;
        if (kind == "globals") {
            // The list has two "globals:" entries, one for the framework and one for the game
            // layer. Both add to this one set.
            into = &api.globals;
        } else if (kind == "class") {
            // lt only takes up the "<" so that the next word lands in base. The heading was cut
            // before the colon, so base carries no punctuation.
            head >> name >> lt >> base;
            api.bases[name] = base;
            // Indexing creates the entry even if no names follow. "class ShaderProgram <
            // LuaObject:" therefore yields a class with an empty set rather than no class at all.
            into = &api.methods[name];
        } else {
            into = &api.tables[kind];
        }
        for (std::string fn; body >> fn;)
            into->insert(fn);
    }
    return api;
}

// Reads the lines that DUMP_SCRIPT writes: a kind, a name and, for some kinds, a third word. The
// branches do not depend on the order of the lines, as each one creates the entry it needs. Things
// that have no place in Api yet count as a difference go straight into problems. Kinds without a
// branch, such as "string _VERSION" for a plain value, are passed over, so global numbers, strings
// and booleans are not compared.
Api parseDump(const std::string& text, std::vector<std::string>& problems)
{
    Api api;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string kind, name, extra;
        // A line of two words, such as "function torect", leaves extra empty, because the third
        // read fails without changing it. Names are split on spaces, so the format relies on names
        // that contain none.
        words >> kind >> name >> extra;
        if (kind == "function") {
            // Names in LUA_GLOBALS are dropped here, so neither their presence nor their absence
            // shows up in the comparison. dofiles is among them.
            if (!LUA_GLOBALS.contains(name))
                api.globals.insert(name);
        } else if (kind == "class") {
            api.bases[name] = extra;
            // The bare index expression is there for its effect: it creates an empty set, so that
            // a class without methods can still be found with at in differences.
            api.methods[name];
        } else if (kind == "method") {
            api.methods[name].insert(extra);
        } else if (kind == "table") {
            // A singleton gets its entry even when it has no functions. Tables such as string or
            // math belong to Lua and are skipped; any other table is reported at once, since the
            // expected list has no form for it.
            if (name.starts_with("g_"))
                api.tables[name];
            else if (!LUA_GLOBALS.contains(name))
                problems.push_back("extra table " + name);
        } else if (kind == "member") {
            // The script sorts its lines, so "member" lines arrive before the "table" line of the
            // same singleton. Indexing creates the entry here, and the later "table" line leaves
            // the filled set as it is.
            api.tables[name].insert(extra);
        } else if (kind == "fieldmethods") {
            // The third word is a count of keys, compared as text. Anything other than "0" is
            // reported, as the list has no way to name such entries.
            if (extra != "0")
                problems.push_back("field methods in " + name);
        }
    }
    return api;
}

// Appends a line for each name found in only one of the two sets, first the missing names and then
// the extra ones. The prefix says where a name belongs: with "g_game." a lost walk becomes
// "missing g_game.walk". out is only added to, so several calls can share one vector. The wording
// is part of a contract, because entries of KNOWN_GAPS are matched against these lines as whole
// strings.
void compareSets(const std::string& prefix, const std::set<std::string>& expected, const std::set<std::string>& actual,
                 std::vector<std::string>& out)
{
    for (const auto& name : expected)
        if (!actual.contains(name))
            out.push_back("missing " + prefix + name);
    for (const auto& name : actual)
        if (!expected.contains(name))
            out.push_back("extra " + prefix + name);
}

// Compares in two levels: the names of singletons and classes first, then their functions, but
// only where both sides have the owner. A lost singleton therefore gives a single line such as
// "missing g_atlas" and not one more for each of its functions, and an unexpected one is likewise
// reported once. An empty result means the two sides agree.
std::vector<std::string> differences(const Api& expected, const Api& actual)
{
    std::vector<std::string> out;
    compareSets("", expected.globals, actual.globals, out);
    // compareSets works on sets of names, so the map keys are copied out first. The same is done
    // for classes further down.
    std::set<std::string> expectedTables, actualTables;
    for (const auto& [name, fns] : expected.tables)
        expectedTables.insert(name);
    for (const auto& [name, fns] : actual.tables)
        actualTables.insert(name);
    // Singletons are compared without a prefix, like global functions. The g_ at the start of
    // their names keeps the two apart in the output.
    compareSets("", expectedTables, actualTables, out);
    // Walking the expected side is enough here: a singleton that only the client has was already
    // reported by name. The contains check must come first, since at throws std::out_of_range for
    // an unknown key.
    for (const auto& [name, fns] : expected.tables)
        if (actual.tables.contains(name))
            compareSets(name + ".", fns, actual.tables.at(name), out);
    std::set<std::string> expectedClasses, actualClasses;
    for (const auto& [name, base] : expected.bases)
        expectedClasses.insert(name);
    for (const auto& [name, base] : actual.bases)
        actualClasses.insert(name);
    // The prefix includes a space, which gives lines such as "missing class UIGraph". Functions of
    // a class use the class name and a dot instead, as in "missing UIGraph.clear".
    compareSets("class ", expectedClasses, actualClasses, out);
    for (const auto& [name, base] : expected.bases) {
        // The missing class has its line already, and the at calls below would throw for it.
        if (!actual.bases.contains(name))
            continue;
        // The line carries the base the client reported, not the listed one. If Npc turned up with
        // Thing as its base, the result would be "base Npc Thing".
        if (actual.bases.at(name) != base)
            out.push_back("base " + name + " " + actual.bases.at(name));
        // Functions are compared even if the base differs, so one run shows both problems. Only a
        // class's own functions count on either side: a method that moves from UIWidget to UIItem
        // gives one missing line and one extra line.
        compareSets(name + ".", expected.methods.at(name), actual.methods.at(name), out);
    }
    return out;
}

} // namespace

// Runs the built client as a separate process, with the dump script as its init.lua, and compares
// what the script wrote with the list. The result passes only if the differences and KNOWN_GAPS
// are the same set: a difference that is not a known gap fails, and so does a known gap that no
// longer differs.
TEST(ScriptApiList, StartedClientShowsExactlyTheListedNames)
{
    // Declared before proc, so it is destroyed after it; the process is started with this
    // directory and writes its dump there.
    TempDir work;
    testsupport::writeFile(work.path() / "init.lua", DUMP_SCRIPT);
    Subprocess proc(VANTOREL_EXE, {}, work.path());
    // The script asks the client to exit as its last step. If it stops earlier, nothing in it ends
    // the client, so the wait has a limit of 60 seconds. The process output goes into the failure
    // message, because the cause lies in the other process.
    ASSERT_EQ(proc.wait(std::chrono::seconds(60)), 0) << proc.output();
    const std::string dump = testsupport::readFile(work.path() / "api-dump.txt");
    // With an empty dump, each listed singleton, class and global function would be reported as
    // missing, which would bury the real cause. Stopping here shows the process output instead.
    ASSERT_FALSE(dump.empty()) << proc.output();

    std::vector<std::string> problems;
    // parseDump may already add lines to problems. The differences are appended to the same
    // vector, so both sources go through the same check against the known gaps.
    const Api actual = parseDump(dump, problems);
    for (const auto& d : differences(parseExpected(), actual))
        problems.push_back(d);

    // Both texts are collected in full before anything is checked, so that one run names all the
    // deviations and not just the first.
    std::string unexpected, stale;
    std::set<std::string> seen;
    for (const auto& p : problems) {
        // Recorded for known and unknown problems alike, since the loop over KNOWN_GAPS needs to
        // know which gaps still show up.
        seen.insert(p);
        if (!KNOWN_GAPS.contains(p))
            unexpected += "  " + p + "\n";
    }
    // The reverse direction: a gap that produced no problem line is out of date. Each is printed
    // with quotes and a comma, in the form of an entry in the set's initializer. While KNOWN_GAPS
    // is empty this loop adds nothing, and each problem above counts as unexpected.
    for (const auto& gap : KNOWN_GAPS)
        if (!seen.contains(gap))
            stale += "  \"" + gap + "\",\n";
    // A failed EXPECT lets the test go on, so the stale gaps are reported even when there are
    // unexpected differences.
    EXPECT_TRUE(unexpected.empty()) << "script API differs from the list:\n" << unexpected;
    EXPECT_TRUE(stale.empty()) << "no longer gaps, remove them from KNOWN_GAPS:\n" << stale;
}

// A name registered twice in one table is held once there, so the started client cannot show it: the
// registrations are counted as they are made, table by table, and each listed name is one of them (Tile's
// two names stored again with the same binding aside).
TEST(ScriptApiList, EachListedNameIsRegisteredOnce)
{
    // Adds up the counts of all tables in a map from name to count. The parameter is generic, so
    // the lambda does not depend on the exact map type that getRegistrationCounts returns.
    const auto sum = [](const auto& counts) {
        size_t n = 0;
        for (const auto& [name, count] : counts)
            n += count;
        return n;
    };
    // This test needs no client process: it sets up the Lua state itself, because the
    // registrations are made on g_lua, and ends the state again before the checks, so a failed
    // check cannot leave it running.
    g_lua.init();
    scriptapi::registerFramework();
    // Taken between the two calls, because the counts keep growing: after registerGame they cover
    // both layers, and subtracting this number leaves the game layer's share. That share is the
    // 924 checked below, 295 + 3 + 626.
    const size_t framework = sum(g_lua.getRegistrationCounts());
    // The game layer comes second, as in the list: several of its classes have bases from the
    // framework, for example UIItem < UIWidget and ProtocolGame < Protocol.
    scriptapi::registerGame();
    // auto without a reference makes a copy, so the counts can still be read after terminate.
    const auto counts = g_lua.getRegistrationCounts();
    g_lua.terminate();
    // The game's 11 singleton tables hold 295 functions, with 3 global functions and 626 class registrations.
    EXPECT_EQ(sum(counts) - framework, 924u);

    const Api expected = parseExpected();
    // Uses the same keys as the registration counts: the table or class name, and the empty name
    // for global functions. The values are sizes of sets, which is what makes a double
    // registration visible, because it raises the count but not the number of names. std::less<>
    // lets contains take another string type as a key.
    std::map<std::string, size_t, std::less<>> listed{ { "", expected.globals.size() } };
    // Singletons and classes can share this map because their names do not meet: listed singletons
    // start with g_ and listed classes do not.
    for (const auto& [name, fns] : expected.tables)
        listed[name] = fns.size();
    // Classes listed without functions, such as Monster, go in with 0. They agree with the
    // registrations as long as nothing is registered for them.
    for (const auto& [name, fns] : expected.methods)
        listed[name] = fns.size();
    // Tile stores isCovered and isCompletelyCovered twice, with the same binding.
    listed["Tile"] += 2;
    std::string differing;
    size_t total = 0, registered = 0;
    for (const auto& [name, count] : listed) {
        // A name absent from counts is treated as zero registrations. That is right for an empty
        // class and gives a readable line for a singleton whose functions are all gone.
        const auto it = counts.find(name);
        const size_t made = it == counts.end() ? 0 : it->second;
        total += count;
        // Only registrations of listed names are added here. Those of unlisted tables are not part
        // of this sum; the loop over counts below reports them.
        registered += made;
        // g_clock has five listed names, so one of them registered twice gives "g_clock: 6
        // registrations for 5 names". Only numbers are compared here; which names they belong to
        // is checked by the test that starts the client. The empty key is replaced by readable
        // words, as a line starting with a colon would not say what it is about.
        if (made != count)
            differing += "  " + (name.empty() ? std::string("global functions") : name) + ": " + std::to_string(made) +
                         " registrations for " + std::to_string(count) + " names\n";
    }
    // The loop above starts from the list and cannot see a table that is only registered. This one
    // starts from the registrations and names each such table with its count.
    for (const auto& [name, count] : counts)
        if (!listed.contains(name))
            differing += "  " + name + ": " + std::to_string(count) + " registrations, not listed\n";
    EXPECT_TRUE(differing.empty()) << differing;
    // Equal counts in each listed table already make these totals equal. On a failure, this line
    // adds the overall numbers to the per-table text above.
    EXPECT_EQ(registered, total);
}
