<? if p(v22) then '<p id="empty">~~There is no record with the number~~ ',&uf('+3H',v22),'.</p>' else '<p id="empty">~~Nothing found.~~</p>' fi ?>
