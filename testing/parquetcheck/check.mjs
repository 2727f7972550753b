// Reads events files back with two independent Parquet readers, DuckDB
// (@duckdb/node-api) and hyparquet (with hyparquet-compressors), and
// compares what they read with the events the files were written from.
//
//   node check.mjs manifest.json
//
// The manifest (written by parquetcheck.cpp) lists files with the events
// they were made from, in input order. This script holds its own copy of
// the file's schema and of the mapping from an event to its row, so it
// proves the writer rather than repeating it. Exit status 0 means every
// check passed; otherwise every difference found is printed and the status
// is 1.
import fs from 'node:fs'
import { DuckDBInstance } from '@duckdb/node-api'
import { parquetMetadata, parquetReadObjects, readColumnIndex, readOffsetIndex } from 'hyparquet'
import { compressors } from 'hyparquet-compressors'
import { deserializeTCompactProtocol } from 'hyparquet/src/thrift.js'
import { convertMetadata } from 'hyparquet/src/metadata.js'
import { DEFAULT_PARSERS } from 'hyparquet/src/convert.js'

const CREATED_BY = 'quorvane-logs version 1(build schema-1)'
const PAGE_LIMIT = 256 * 1024

const KINDS = [
  'unknown', 'parse_error', 'header', 'damage', 'damage_landed', 'heal', 'missed',
  'absorbed', 'heal_absorbed', 'energize', 'aura_applied', 'aura_removed',
  'aura_refresh', 'aura_broken', 'aura_dose', 'cast_start', 'cast_success',
  'cast_failed', 'interrupt', 'dispel', 'summon', 'create', 'resurrect', 'instakill',
  'extra_attacks', 'death', 'party_kill', 'encounter_start', 'encounter_end',
  'zone_change', 'map_change', 'combatant_info', 'enchant', 'emote',
  'challenge_mode_start', 'challenge_mode_end', 'durability', 'damage_split',
  'empower_start', 'empower_end', 'arena_match_start', 'arena_match_end',
  'stagger_clear', 'stagger_prevented', 'world_marker',
]

// The file's columns: name, type, repetition, encoding and the event value.
const I = (s) => BigInt(s)
const opt = (o) => (o.OK ? BigInt(o.V) : null)
const optb = (o) => (o.OK ? o.V : null)
const adv = (f) => (e) => (e.Adv.OK ? f(e.Adv) : null)
const COLUMNS = [
  ['time_unix_nano', 'int64', 'required', 'delta', (e) => unixNano(e.Time)],
  ['line', 'int64', 'required', 'delta', (e) => I(e.Line)],
  ['offset', 'int64', 'required', 'delta', (e) => I(e.Offset)],
  ['event', 'text', 'required', 'dictionary', (e) => e.Name],
  ['kind', 'text', 'required', 'dictionary', (e) => KINDS[e.Kind] ?? 'unknown'],
  ['source_guid', 'text', 'required', 'dictionary', (e) => e.Source.GUID],
  ['source_name', 'text', 'required', 'dictionary', (e) => e.Source.Name],
  ['source_flags', 'int64', 'required', 'plain', (e) => BigInt(e.Source.Flags)],
  ['source_raid', 'int64', 'required', 'plain', (e) => BigInt(e.Source.Raid)],
  ['dest_guid', 'text', 'required', 'dictionary', (e) => e.Dest.GUID],
  ['dest_name', 'text', 'required', 'dictionary', (e) => e.Dest.Name],
  ['dest_flags', 'int64', 'required', 'plain', (e) => BigInt(e.Dest.Flags)],
  ['dest_raid', 'int64', 'required', 'plain', (e) => BigInt(e.Dest.Raid)],
  ['spell_id', 'int64', 'required', 'plain', (e) => I(e.Spell.ID)],
  ['spell_name', 'text', 'required', 'dictionary', (e) => e.Spell.Name],
  ['spell_school', 'int64', 'required', 'plain', (e) => I(e.Spell.School)],
  ['extra_guid', 'text', 'required', 'dictionary', (e) => e.ExtraUnit.GUID],
  ['extra_name', 'text', 'required', 'dictionary', (e) => e.ExtraUnit.Name],
  ['extra_flags', 'int64', 'required', 'plain', (e) => BigInt(e.ExtraUnit.Flags)],
  ['extra_raid', 'int64', 'required', 'plain', (e) => BigInt(e.ExtraUnit.Raid)],
  ['extra_spell_id', 'int64', 'required', 'plain', (e) => I(e.ExtraSpell.ID)],
  ['extra_spell_name', 'text', 'required', 'dictionary', (e) => e.ExtraSpell.Name],
  ['extra_spell_school', 'int64', 'required', 'plain', (e) => I(e.ExtraSpell.School)],
  ['amount', 'int64', 'optional', 'plain', (e) => opt(e.Amount)],
  ['base_amount', 'int64', 'optional', 'plain', (e) => opt(e.BaseAmount)],
  ['overkill', 'int64', 'optional', 'plain', (e) => opt(e.Overkill)],
  ['school', 'int64', 'optional', 'plain', (e) => opt(e.School)],
  ['resisted', 'int64', 'optional', 'plain', (e) => opt(e.Resisted)],
  ['blocked', 'int64', 'optional', 'plain', (e) => opt(e.Blocked)],
  ['absorbed', 'int64', 'optional', 'plain', (e) => opt(e.Absorbed)],
  ['overheal', 'int64', 'optional', 'plain', (e) => opt(e.Overheal)],
  ['total', 'int64', 'optional', 'plain', (e) => opt(e.Total)],
  ['stacks', 'int64', 'optional', 'plain', (e) => opt(e.Stacks)],
  ['power_type', 'int64', 'optional', 'plain', (e) => opt(e.PowerType)],
  ['max_power', 'int64', 'optional', 'plain', (e) => opt(e.MaxPower)],
  ['over_energize', 'int64', 'optional', 'plain', (e) => opt(e.OverEnergize)],
  ['item_id', 'int64', 'optional', 'plain', (e) => opt(e.ItemID)],
  ['critical', 'bool', 'optional', 'plain', (e) => optb(e.Critical)],
  ['glancing', 'bool', 'optional', 'plain', (e) => optb(e.Glancing)],
  ['crushing', 'bool', 'optional', 'plain', (e) => optb(e.Crushing)],
  ['off_hand', 'bool', 'optional', 'plain', (e) => optb(e.OffHand)],
  ['miss_type', 'text', 'required', 'dictionary', (e) => e.MissType],
  ['aura_type', 'text', 'required', 'dictionary', (e) => e.AuraType],
  ['failed_type', 'text', 'required', 'dictionary', (e) => e.FailedType],
  ['env_type', 'text', 'required', 'dictionary', (e) => e.EnvType],
  ['item_name', 'text', 'required', 'dictionary', (e) => e.ItemName],
  ['adv_present', 'bool', 'required', 'plain', (e) => e.Adv.OK],
  ['adv_info_guid', 'text', 'required', 'dictionary', (e) => (e.Adv.OK ? e.Adv.InfoGUID : '')],
  ['adv_owner_guid', 'text', 'required', 'dictionary', (e) => (e.Adv.OK ? e.Adv.OwnerGUID : '')],
  ['adv_current_hp', 'int64', 'optional', 'plain', adv((a) => I(a.CurrentHP))],
  ['adv_max_hp', 'int64', 'optional', 'plain', adv((a) => I(a.MaxHP))],
  ['adv_attack_power', 'int64', 'optional', 'plain', adv((a) => I(a.AttackPower))],
  ['adv_spell_power', 'int64', 'optional', 'plain', adv((a) => I(a.SpellPower))],
  ['adv_armor', 'int64', 'optional', 'plain', adv((a) => I(a.Armor))],
  ['adv_absorb', 'int64', 'optional', 'plain', adv((a) => I(a.Absorb))],
  ['adv_power_type', 'int64', 'optional', 'plain', adv((a) => I(a.PowerType))],
  ['adv_current_power', 'int64', 'optional', 'plain', adv((a) => I(a.CurrentPower))],
  ['adv_max_power', 'int64', 'optional', 'plain', adv((a) => I(a.MaxPower))],
  ['adv_power_cost', 'int64', 'optional', 'plain', adv((a) => I(a.PowerCost))],
  ['adv_position_x', 'double', 'optional', 'plain', adv((a) => Number(a.PositionX))],
  ['adv_position_y', 'double', 'optional', 'plain', adv((a) => Number(a.PositionY))],
  ['adv_ui_map_id', 'int64', 'optional', 'plain', adv((a) => I(a.UIMapID))],
  ['adv_facing', 'double', 'optional', 'plain', adv((a) => Number(a.Facing))],
  ['adv_level', 'int64', 'optional', 'plain', adv((a) => I(a.Level))],
  ['raw', 'text', 'required', 'plain', (e) => e.Raw],
  ['error', 'text', 'required', 'plain', (e) => e.Error],
].map(([name, type, repetition, encoding, value]) => ({ name, type, repetition, encoding, value }))

const PHYSICAL = { int64: 'INT64', text: 'BYTE_ARRAY', bool: 'BOOLEAN', double: 'DOUBLE' }

// Nanoseconds since 1970 of an RFC 3339 time; the zero time (year 1) is 0.
function unixNano(text) {
  if (text === '0001-01-01T00:00:00Z') return 0n
  const m = /^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(?:\.(\d{1,9}))?Z$/.exec(text)
  if (!m) throw new Error(`unexpected time ${text}`)
  const ms = Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6])
  const frac = BigInt((m[7] ?? '').padEnd(9, '0'))
  return BigInt(ms) * 1000000n + frac
}

function expectedRows(events) {
  const rows = events.map((e, i) => {
    const row = { __input: i }
    for (const c of COLUMNS) row[c.name] = c.value(e)
    return row
  })
  // Stable: Array.prototype.sort is stable.
  return rows.sort((a, b) => {
    if (a.time_unix_nano !== b.time_unix_nano) return a.time_unix_nano < b.time_unix_nano ? -1 : 1
    if (a.line !== b.line) return a.line < b.line ? -1 : 1
    return 0
  })
}

// A value in one comparable text form across readers.
function show(v) {
  if (v === null || v === undefined) return 'null'
  if (typeof v === 'bigint') return `${v}`
  if (typeof v === 'number') return Object.is(v, -0) ? '-0' : `${v}`
  if (typeof v === 'string') return JSON.stringify(v)
  if (typeof v === 'boolean') return `${v}`
  if (v instanceof Uint8Array) return `bytes(${Buffer.from(v).toString('hex')})`
  return JSON.stringify(v)
}

function compareValues(type, a, b) {
  if (type === 'text') return Buffer.compare(Buffer.from(a, 'utf8'), Buffer.from(b, 'utf8'))
  if (type === 'bool') return (a ? 1 : 0) - (b ? 1 : 0)
  return a < b ? -1 : a > b ? 1 : 0
}

function minMax(type, values) {
  let min = null, max = null, nulls = 0
  for (const v of values) {
    if (v === null) { nulls++; continue }
    if (type === 'double' && Number.isNaN(v)) continue
    if (min === null || compareValues(type, v, min) < 0) min = v
    if (max === null || compareValues(type, v, max) > 0) max = v
  }
  return { min, max, nulls }
}

const failures = []
function fail(where, msg) {
  failures.push(`${where}: ${msg}`)
}
function same(where, got, want) {
  if (show(got) !== show(want)) fail(where, `got ${show(got)}, want ${show(want)}`)
}
// A statistics bound: exact, but for doubles a zero minimum is written as
// -0.0 and a zero maximum as +0.0.
function sameBound(where, type, got, want, isMax) {
  if (type === 'double' && want === 0) want = isMax ? 0 : -0
  same(where, got, want)
}

function checkRows(where, rows, expected) {
  same(`${where}: row count`, rows.length, expected.length)
  let reported = 0
  for (let r = 0; r < Math.min(rows.length, expected.length); r++) {
    for (const c of COLUMNS) {
      const got = rows[r][c.name]
      const want = expected[r][c.name]
      if (show(got) !== show(want) && reported++ < 20) {
        fail(`${where}: row ${r} (input ${expected[r].__input}) column ${c.name}`,
          `got ${show(got)}, want ${show(want)}`)
      }
    }
  }
}

// The reader's own Thrift decoder over raw bytes of the file.
function thriftAt(view, offset) {
  const reader = { view, offset }
  const value = deserializeTCompactProtocol(reader)
  return { value, end: reader.offset }
}

function checkBound(where, type, bound, exact, isMax) {
  if (type !== 'text') {
    sameBound(where, type, bound, exact, isMax)
    return
  }
  const b = Buffer.from(bound, 'utf8'), x = Buffer.from(exact, 'utf8')
  if (x.length <= 16) { same(where, bound, exact); return }
  if (b.length > 16) fail(where, `bound ${show(bound)} is longer than 16 bytes`)
  if (isMax) {
    if (Buffer.compare(b, x) <= 0) fail(where, `upper bound ${show(bound)} is not above ${show(exact)}`)
  } else if (!x.subarray(0, b.length).equals(b) || b.length === 0) {
    fail(where, `lower bound ${show(bound)} is not a prefix of ${show(exact)}`)
  }
}

function checkHyparquetMeta(file, buf, meta, expected) {
  const where = `${file.name}: hyparquet`
  const view = new DataView(buf.buffer, buf.byteOffset, buf.byteLength)
  same(`${where}: created_by`, meta.created_by, CREATED_BY)
  same(`${where}: key_value_metadata`, meta.key_value_metadata ?? null, null)
  same(`${where}: num_rows`, Number(meta.num_rows), expected.length)
  same(`${where}: root`, meta.schema[0].name, 'Row')
  same(`${where}: leaf count`, meta.schema.length - 1, COLUMNS.length)
  COLUMNS.forEach((c, i) => {
    const s = meta.schema[i + 1] ?? {}
    const w = `${where}: schema of ${c.name}`
    same(`${w}: name`, s.name, c.name)
    same(`${w}: type`, s.type, PHYSICAL[c.type])
    same(`${w}: repetition`, s.repetition_type, c.repetition.toUpperCase())
    same(`${w}: logical type`, s.logical_type?.type ?? null, c.type === 'text' ? 'STRING' : null)
    same(`${w}: converted type`, s.converted_type ?? null, c.type === 'text' ? 'UTF8' : null)
  })
  // Column orders are not in hyparquet's metadata object: read field 7 of
  // the footer with its Thrift decoder.
  const footerLength = view.getUint32(buf.length - 8, true)
  const footer = thriftAt(view, buf.length - 8 - footerLength).value
  const orders = footer.field_7 ?? []
  same(`${where}: column orders`, orders.length, COLUMNS.length)
  orders.forEach((o, i) => { if (!o.field_1) fail(`${where}: column order ${i}`, 'not TYPE_ORDER') })

  same(`${where}: row groups`, meta.row_groups.length, expected.length === 0 ? 0 : 1)
  if (meta.row_groups.length !== 1) return
  const group = meta.row_groups[0]
  same(`${where}: row group rows`, Number(group.num_rows), expected.length)
  COLUMNS.forEach((c, i) => {
    const chunk = group.columns[i]
    const md = chunk.meta_data
    const w = `${where}: column ${c.name}`
    const schema = meta.schema[i + 1]
    same(`${w}: codec`, md.codec, 'ZSTD')
    same(`${w}: path`, md.path_in_schema.join('.'), c.name)
    same(`${w}: num_values`, Number(md.num_values), expected.length)
    const want = { delta: ['DELTA_BINARY_PACKED'], dictionary: ['PLAIN', 'RLE_DICTIONARY'], plain: ['PLAIN'] }[c.encoding]
    if (c.repetition === 'optional') want.push('RLE')
    same(`${w}: encodings`, [...md.encodings].sort().join(','), [...want].sort().join(','))
    const values = expected.map((r) => r[c.name])
    const mm = minMax(c.type, values)
    same(`${w}: null_count`, Number(md.statistics?.null_count), mm.nulls)
    sameBound(`${w}: min`, c.type, md.statistics?.min_value ?? null, mm.min, false)
    sameBound(`${w}: max`, c.type, md.statistics?.max_value ?? null, mm.max, true)

    // The dictionary page, when the column has one, comes first.
    if (c.encoding === 'dictionary') {
      if (md.dictionary_page_offset === undefined) fail(w, 'no dictionary page')
      else {
        const h = thriftAt(view, Number(md.dictionary_page_offset)).value
        same(`${w}: dictionary page type`, h.field_1, 2)
        same(`${w}: dictionary size`, h.field_7?.field_1, new Set(values).size)
      }
    } else if (md.dictionary_page_offset !== undefined) {
      fail(w, 'has a dictionary page')
    }

    // The page index: offsets, first rows, per-page bounds and counts.
    const oi = readOffsetIndex({ view, offset: Number(chunk.offset_index_offset) })
    const pages = oi.page_locations
    const pageValues = (k) => values.slice(Number(pages[k].first_row_index),
      k + 1 < pages.length ? Number(pages[k + 1].first_row_index) : expected.length)
    // A page of only NaN values has no bounds: its chunk has no column index.
    const nanPage = pages.some((_, k) => {
      const pv = pageValues(k).filter((v) => v !== null)
      return pv.length > 0 && pv.every((v) => Number.isNaN(v))
    })
    if (nanPage !== (chunk.column_index_offset === undefined)) {
      fail(w, nanPage ? 'a column index for a page of only NaN' : 'no column index')
    }
    const ci = nanPage || chunk.column_index_offset === undefined
      ? null
      : readColumnIndex({ view, offset: Number(chunk.column_index_offset) }, schema)
    if (pages.length === 0) { fail(w, 'no pages in the offset index'); return }
    same(`${w}: first page offset`, Number(pages[0].offset), Number(md.data_page_offset))
    same(`${w}: first row of page 0`, Number(pages[0].first_row_index), 0)
    if (c.name === 'time_unix_nano') {
      if (pages.length < file.min_time_pages) fail(w, `${pages.length} pages, want at least ${file.min_time_pages}`)
      same(`${w}: boundary order`, ci?.boundary_order, 'ASCENDING')
    }
    if (ci) same(`${w}: column index pages`, ci.null_pages.length, pages.length)
    let sizes = md.dictionary_page_offset !== undefined ? Number(md.data_page_offset) - Number(md.dictionary_page_offset) : 0
    pages.forEach((p, k) => {
      const pw = `${w}: page ${k}`
      const first = Number(p.first_row_index)
      const end = k + 1 < pages.length ? Number(pages[k + 1].first_row_index) : expected.length
      if (end <= first) fail(pw, `rows ${first}..${end}`)
      if (k + 1 < pages.length && Number(pages[k + 1].offset) !== Number(p.offset) + p.compressed_page_size) {
        fail(pw, 'pages are not contiguous')
      }
      sizes += p.compressed_page_size
      const pv = values.slice(first, end)
      const pm = minMax(c.type, pv)
      if (ci) {
        same(`${pw}: null_count`, Number(ci.null_counts?.[k]), pm.nulls)
        same(`${pw}: null page`, ci.null_pages[k], pm.nulls === pv.length)
      }
      if (ci && pm.min !== null) {
        checkBound(`${pw}: index min`, c.type, ci.min_values[k], pm.min, false)
        checkBound(`${pw}: index max`, c.type, ci.max_values[k], pm.max, true)
      }
      // The page header: DATA_PAGE_V2 with its encoding and exact statistics.
      const { value: h } = thriftAt(view, Number(p.offset))
      const v2 = h.field_8
      same(`${pw}: page type`, h.field_1, 3)
      if (!v2) return
      same(`${pw}: header values`, v2.field_1, end - first)
      same(`${pw}: header rows`, v2.field_3, end - first)
      same(`${pw}: header nulls`, v2.field_2, pm.nulls)
      same(`${pw}: header encoding`, v2.field_4, { delta: 5, dictionary: 8, plain: 0 }[c.encoding])
      same(`${pw}: repetition levels`, v2.field_6, 0)
      if (c.repetition === 'required') same(`${pw}: definition levels`, v2.field_5, 0)
      const st = v2.field_8 ?? {}
      same(`${pw}: header null_count`, Number(st.field_3), pm.nulls)
      sameBound(`${pw}: header min`, c.type, convertMetadata(st.field_6, schema, DEFAULT_PARSERS) ?? null, pm.min, false)
      sameBound(`${pw}: header max`, c.type, convertMetadata(st.field_5, schema, DEFAULT_PARSERS) ?? null, pm.max, true)
      // A page other than the last one ends once its values reach the page
      // size; it never grows far beyond it.
      const raw = h.field_2 - v2.field_5
      if (raw > PAGE_LIMIT + 64 * 1024) fail(pw, `values of ${raw} bytes`)
    })
    same(`${w}: chunk size`, sizes, Number(md.total_compressed_size))
  })
}

async function checkDuckdb(file, con, expected) {
  const where = `${file.name}: duckdb`
  const path = file.path.replaceAll("'", "''")
  const all = async (sql) => (await con.runAndReadAll(sql)).getRowObjects()
  const fm = (await all(`SELECT * FROM parquet_file_metadata('${path}')`))[0]
  same(`${where}: created_by`, fm.created_by, CREATED_BY)
  same(`${where}: num_rows`, Number(fm.num_rows), expected.length)
  same(`${where}: num_row_groups`, Number(fm.num_row_groups), expected.length === 0 ? 0 : 1)
  same(`${where}: key/value metadata`, (await all(`SELECT * FROM parquet_kv_metadata('${path}')`)).length, 0)
  const schema = (await all(`SELECT * FROM parquet_schema('${path}')`))
  same(`${where}: schema root`, schema[0]?.name, 'Row')
  COLUMNS.forEach((c, i) => {
    const s = schema[i + 1] ?? {}
    const w = `${where}: schema of ${c.name}`
    same(`${w}: name`, s.name, c.name)
    same(`${w}: type`, s.type, PHYSICAL[c.type])
    same(`${w}: repetition`, s.repetition_type, c.repetition.toUpperCase())
    same(`${w}: converted type`, s.converted_type ?? null, c.type === 'text' ? 'UTF8' : null)
    if (c.type === 'text' && !/String/i.test(`${s.logical_type}`)) fail(w, `logical type ${s.logical_type}`)
  })
  const chunks = await all(`SELECT * FROM parquet_metadata('${path}') ORDER BY column_id`)
  same(`${where}: column chunks`, chunks.length, expected.length === 0 ? 0 : COLUMNS.length)
  chunks.forEach((k, i) => {
    const c = COLUMNS[i]
    const w = `${where}: column ${c.name}`
    same(`${w}: path`, k.path_in_schema, c.name)
    same(`${w}: compression`, k.compression, 'ZSTD')
    const values = expected.map((r) => r[c.name])
    const mm = minMax(c.type, values)
    same(`${w}: null count`, Number(k.stats_null_count), mm.nulls)
    const text = (v) => (v === null ? null : c.type === 'bool' ? `${v}` : `${v}`)
    if (c.type !== 'double') {
      same(`${w}: min`, k.stats_min_value ?? null, text(mm.min))
      same(`${w}: max`, k.stats_max_value ?? null, text(mm.max))
    } else {
      // DuckDB shows no double statistics that are infinite.
      const dbl = (v) => (v === null || v === undefined ? null : Number(v))
      const bound = (v) => (v !== null && Number.isFinite(v) ? v : null)
      sameBound(`${w}: min`, c.type, dbl(k.stats_min_value), bound(mm.min), false)
      sameBound(`${w}: max`, c.type, dbl(k.stats_max_value), bound(mm.max), true)
    }
    const enc = `${k.encodings}`.split(',').map((s) => s.trim()).filter((s) => s !== '')
    const want = c.encoding === 'delta' ? 'DELTA_BINARY_PACKED' : c.encoding === 'dictionary' ? 'RLE_DICTIONARY' : 'PLAIN'
    if (!enc.includes(want)) fail(w, `encodings ${k.encodings}, want ${want} among them`)
  })
  const rows = await all(`SELECT * FROM read_parquet('${path}')`)
  checkRows(where, rows, expected)
}

// A file of any flat schema: types, repetition and values, by both readers.
const TABLE_TYPES = { int32: 'INT32', int64: 'INT64', double: 'DOUBLE', bool: 'BOOLEAN', text: 'BYTE_ARRAY', bytes: 'BYTE_ARRAY' }
function tableValue(type, v) {
  if (v === null) return null
  if (type === 'int64') return BigInt(v)
  if (type === 'int32') return Number(v)
  return v
}
function readerValue(type, v) {
  if (v === null || v === undefined) return null
  if (type === 'bytes') {
    const bytes = v instanceof Uint8Array ? v : v.bytes
    return Buffer.from(bytes).toString('hex')
  }
  if (type === 'int32') return Number(v)
  return v
}

async function checkTable(file, con) {
  const { columns, rows } = file.table
  const expected = rows.map((r) => r.map((v, i) => tableValue(columns[i].type, v)))
  const buf = fs.readFileSync(file.path)
  const arrayBuffer = buf.buffer.slice(buf.byteOffset, buf.byteOffset + buf.byteLength)
  const meta = parquetMetadata(arrayBuffer)
  columns.forEach((c, i) => {
    const s = meta.schema[i + 1] ?? {}
    same(`${file.name}: hyparquet: ${c.name}: type`, s.type, TABLE_TYPES[c.type])
    same(`${file.name}: hyparquet: ${c.name}: repetition`, s.repetition_type, c.optional ? 'OPTIONAL' : 'REQUIRED')
    same(`${file.name}: hyparquet: ${c.name}: logical type`, s.logical_type?.type ?? null, c.type === 'text' ? 'STRING' : null)
  })
  const hrows = await parquetReadObjects({ file: arrayBuffer, compressors, utf8: false })
  const path = file.path.replaceAll("'", "''")
  const drows = (await con.runAndReadAll(`SELECT * FROM read_parquet('${path}')`)).getRowObjects()
  for (const [reader, got] of [['hyparquet', hrows], ['duckdb', drows]]) {
    same(`${file.name}: ${reader}: row count`, got.length, expected.length)
    for (let r = 0; r < Math.min(got.length, expected.length); r++) {
      columns.forEach((c, i) => {
        same(`${file.name}: ${reader}: row ${r} column ${c.name}`, readerValue(c.type, got[r][c.name]), expected[r][i])
      })
    }
  }
  console.log(`${file.name}: ${expected.length} rows checked with hyparquet and duckdb`)
}

async function main() {
  const manifest = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'))
  const db = await DuckDBInstance.create(':memory:', { threads: '1' })
  const con = await db.connect()
  for (const file of manifest) {
    if (file.table) {
      await checkTable(file, con)
      continue
    }
    const expected = expectedRows(file.events)
    const buf = fs.readFileSync(file.path)
    const arrayBuffer = buf.buffer.slice(buf.byteOffset, buf.byteOffset + buf.byteLength)
    const meta = parquetMetadata(arrayBuffer)
    checkHyparquetMeta(file, buf, meta, expected)
    const rows = await parquetReadObjects({ file: arrayBuffer, compressors })
    checkRows(`${file.name}: hyparquet`, rows, expected)
    await checkDuckdb(file, con, expected)
    console.log(`${file.name}: ${expected.length} rows checked with hyparquet and duckdb`)
  }
  if (failures.length > 0) {
    for (const f of failures.slice(0, 200)) console.log(f)
    if (failures.length > 200) console.log(`... and ${failures.length - 200} more`)
    process.exit(1)
  }
}

main().catch((err) => {
  console.log(`check failed: ${err?.stack ?? err}`)
  process.exit(1)
})
