/** A discovered project, as the native side sends it with "project-found". */
export interface ProjectInfo {
  path: string;
  name: string;
  size: number;
  sizeFormatted: string;
  lastModified: number;
  lastModifiedFile: string;
  nodeModulesPath: string;
  /**
   * Why the folder belongs to an installed program rather than a project (e.g. "an editor
   * extension"), or null. Absent from a native side that does not know it.
   */
  inUseBy?: string | null;
}

/** One measured node_modules folder ("project-size-updated"). */
export interface ProjectSizeUpdate {
  nodeModulesPath: string;
  size: number;
  sizeFormatted: string;
  /** Bytes of `size` in files that have other hard links. Absent from an older native side. */
  sharedSize?: number;
}

/** One folder's deletion has ended ("delete-progress"). */
export interface DeleteProgress {
  /** The path as it was sent. */
  nodeModulesPath: string;
  /** False exactly when the path is among the failed paths of the answer. */
  removed: boolean;
  /** Bytes that really left the disk (allocated blocks whose last link went). */
  freed: number;
  /** Why it failed, when it did and the native side knows. */
  reason: string | null;
}

/** A second launch asks this one to scan a folder ("open-folder"). */
export interface OpenFolderRequest {
  path: string;
}

export interface AppConfig {
  lastScanPath: string | null;
}

/** A received project plus the page's own bookkeeping. */
export interface ScanEntry extends ProjectInfo {
  /** True until the folder's size arrives or the scan is cancelled. */
  calculating: boolean;
  /** True once a size update for the folder arrived; false means `size` is not a measurement. */
  measured: boolean;
  inUseBy: string | null;
  sharedSize: number;
  /** Set while the folder is being deleted ("removing"), or after its deletion failed. */
  removal: Removal | null;
}

export type Removal = { state: 'removing' } | { state: 'failed'; reason: string | null };

/** A folder of a row that belongs to an installed program. */
export interface InUseFolder {
  nodeModulesPath: string;
  reason: string;
}

/** One table row: an outer project with every project nested inside its folder. */
export interface ProjectGroup {
  /** Index of the outer project's entry in the entry list: a cheap key while the list grows. */
  id: number;
  path: string;
  name: string;
  size: number;
  sizeFormatted: string;
  lastModified: number;
  nodeModulesPaths: string[];
  nodeModulesCount: number;
  calculating: boolean;
  /** Folders of the row that will never be measured (the scan was cancelled first). */
  unmeasuredCount: number;
  /** Bytes of `size` in files with other hard links: deleting them frees little. */
  sharedSize: number;
  /** The row's folders that belong to installed programs, in row order; usually none. */
  inUse: readonly InUseFolder[];
  /** "removing" while any of its folders is being deleted, else "failed" when one failed. */
  removal: Removal | null;
}

export type SortField = 'name' | 'size' | 'lastModified';
export type SortDirection = 'asc' | 'desc';

export interface DeleteResult {
  deletedCount: number;
  deletedSize: number;
  failedCount: number;
  /** Some deleted folders were never measured, so `deletedSize` is a lower bound. */
  sizeIsLowerBound: boolean;
}
