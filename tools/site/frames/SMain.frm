<? if val(v13) > 0 then '<p id="count">Найдено · Found <--TOTALRECS-->; shown <--BEGINRECS--> to <--ENDRECS-->.</p>' fi ?>
<--SEARCHLIMIT-->
<div id="results">
<!RESULT>
</div>
<nav class="portions"<? if val(v13) = 0 then ' hidden' fi ?>>
<form id="previous" action="cgitolma_64" method="get"><input type="hidden" name="C21COM" value="S">
<!FORMAT=INSERT_ALL_PARAMETERS>
<? if val(v11) > 1 then '<input type="hidden" name="S21STN" value="',f(val(v11) - val(v12),0,0),'"><button type="submit">Previous ',&uf('+3H',v12),'</button>' fi ?>
</form>
<form id="next" action="cgitolma_64" method="get"><input type="hidden" name="C21COM" value="S">
<!FORMAT=INSERT_ALL_PARAMETERS>
<? if val(v13) > val(v11) + val(v12) - 1 then '<input type="hidden" name="S21STN" value="',f(val(v11) + val(v12),0,0),'"><button type="submit">Next ',&uf('+3H',v12),'</button>' fi ?>
</form>
<form id="sort" action="cgitolma_64" method="get"><input type="hidden" name="C21COM" value="S">
<!FORMAT=INSERT_ALL_PARAMETERS>
<input type="hidden" name="S21STN" value="1">
<select name="S21SRW" id="sortkey"><option value="author">by author</option><option value="year">by year</option></select>
<button type="submit" id="sortgo">Sort</button>
</form>
</nav>
