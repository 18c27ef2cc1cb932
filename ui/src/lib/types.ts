/** A discovered project, as the native side sends it with "project-found". */
export interface ProjectInfo {
  path: string;
  name: string;
  size: number;
  sizeFormatted: string;
  lastModified: number;
  lastModifiedFile: string;
  nodeModulesPath: string;
}

/** One measured node_modules folder ("project-size-updated"). */
export interface ProjectSizeUpdate {
  nodeModulesPath: string;
  size: number;
  sizeFormatted: string;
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
