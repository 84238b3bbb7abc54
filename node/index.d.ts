// node/index.d.ts -- TypeScript declarations of the norv driver.

/// <reference types="node" />

export type Value = null | undefined | number | bigint | boolean | string | Buffer;
export type Params = Value[] | { [name: string]: Value };

export interface Config {
  /** norv://user:password@host:port/database; the other members override its parts. */
  url?: string;
  /** NORV_HOST, else "localhost". */
  host?: string;
  /** NORV_TLS_PORT with TLS, else NORV_TCP_PORT, else the "norv"/"tcp" services entry, else 4333. */
  port?: number;
  /** USER, else "Norv". */
  user?: string;
  /**
   * Proven with SCRAM-SHA-256 (it never crosses the wire) to a server that lists the user; the
   * server must prove it knows the user's verifier. NORV_PASSWORD, else the matching
   * "host:port:user:password" line of ~/.norvpass (mode 0600).
   */
  password?: string;
  /**
   * TLS: 'require' (the certificate not checked) or 'verify-full' (the chain checked against
   * tlsCa and the certificate must name the host). NORV_TLS, else plain ('disable').
   */
  tls?: 'disable' | 'require' | 'verify-full';
  /** CA file for verify-full: NORV_TLS_CA, else the system's store. */
  tlsCa?: string;
  database?: string;
  /** Milliseconds any one wait may take (30000). */
  timeout?: number;
  /** CHAR values as strings (UTF-8) or as Buffers with the bytes as stored. */
  text?: 'string' | 'buffer';
  /** Rows as objects keyed by field name, or as arrays. */
  rowMode?: 'object' | 'array';
}

export interface QueryOptions {
  text?: 'string' | 'buffer';
  rowMode?: 'object' | 'array';
}

export interface Field {
  table: string;
  name: string;
  /** 1 INT, 2 CHAR, 3 REAL */
  type: number;
  length: number;
  notNull: boolean;
  primaryKey: boolean;
}

export interface Result<Row = any> {
  rows: Row[];
  fields: Field[];
  /** Rows of a SELECT; null for statements without rows (replies carry no count). */
  rowCount: number | null;
}

export class NorvError extends Error {
  kind: 'server' | 'value' | 'refused' | 'timeout' | 'connection' | 'protocol';
}

export class Client {
  constructor(config?: Config | string);
  readonly closed: boolean;
  readonly serverVersion: string;
  connect(): Promise<Client>;
  query<Row = any>(sql: string, params?: Params, options?: QueryOptions): Promise<Result<Row>>;
  /** Fetches the cancel key that cancel() needs (rejects for a server without the feature). */
  enableCancel(): Promise<void>;
  /** Asks the server to stop the statement running now, over a second connection. */
  cancel(): Promise<void>;
  end(): Promise<void>;
}

export interface PoolConfig extends Config {
  /** Most clients open at once (10). */
  max?: number;
}

export interface PoolClient extends Client {
  release(err?: Error): void;
}

export class Pool {
  constructor(config?: PoolConfig | string);
  connect(): Promise<PoolClient>;
  query<Row = any>(sql: string, params?: Params, options?: QueryOptions): Promise<Result<Row>>;
  end(): Promise<void>;
}

export function connect(config?: Config | string): Promise<Client>;
export function escapeText(text: string): string;
export function escapeText(text: Buffer): Buffer;
export function formatQuery(sql: string, params?: Params): Buffer;
